# shellcheck shell=bash
# Which Debian packages of a list are not installed, for the package set-up scripts
# (install-deps.sh, windows-deps.sh), which source this file.

is_installed() { # package
    [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" == installed ]]
}

# Fills the array MISSING with the packages of the arguments that are not installed.
find_missing() { # package...
    MISSING=()
    local package
    for package in "$@"; do
        is_installed "$package" || MISSING+=("$package")
    done
}
