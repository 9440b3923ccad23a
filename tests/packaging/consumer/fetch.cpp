// Fetches one URL with Ko's HTTP client and writes the body to standard output: the smallest
// program that proves a project outside Ko compiles, links and runs against it. README.md shows
// the same program, as the example of using Ko from another project.
#include <iostream>

#include "ko/http/KoHTTP.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fetch URL\n";
        return 2;
    }
    ko::TKoHTTP http(nullptr);
    try {
        std::cout << http.GetText(argv[1]);
    } catch (const ko::EKoException& e) {
        std::cerr << e.Message() << "\n";
        return 1;
    }
}
