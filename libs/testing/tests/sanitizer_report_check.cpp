// zyk_sanitizer_report_check <file>...: the tests written in shell apply the
// test kit's check to a program's output with it. Prints the first sanitizer
// report of each file that holds one and exits 1 then; 2 when a file cannot
// be read; 0 when no file holds a report.

#include <zyk/testing/sanitizer_reports.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.good() && !in.eof()) {
            std::cerr << "Cannot read " << argv[i] << ": " << std::strerror(errno) << '\n';
            return 2;
        }
        const std::string report = zyk::testing::sanitizer_report(output);
        if (!report.empty()) {
            std::cout << "a sanitizer reported a fault in the output " << argv[i] << ":\n" << report;
            status = 1;
        }
    }
    return status;
}
