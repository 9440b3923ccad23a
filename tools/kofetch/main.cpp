// kofetch: fetches URLs over HTTP with the Ko library, in the manner of curl.
#include <string>
#include <vector>

#include "KofetchApp.h"

int main(int argc, char** argv) {
    return ko::kofetch::RunKofetch(std::vector<std::string>(argv + 1, argv + argc));
}
