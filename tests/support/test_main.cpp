// The main of each layer's test program: `tst_<layer> TEST [Qt Test arguments]` runs the test class
// registered as TEST (test_main.h); with no TEST, or an unknown one, it lists the registered tests.

#include "test_main.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace quarveltest {

namespace {

std::map<std::string, TTestRun>& Registry() {
    static std::map<std::string, TTestRun> tests;
    return tests;
}

} // namespace

int RegisterTest(const char* name, TTestRun run) {
    if (!Registry().emplace(name, run).second) {
        std::fprintf(stderr, "test %s registered twice\n", name);
        std::abort();
    }
    return 0;
}

void NameApplication(const char* name) {
    QCoreApplication::setApplicationName(QString::fromUtf8(name));
}

} // namespace quarveltest

int main(int argc, char** argv) {
    const auto& tests = quarveltest::Registry();
    const auto found = argc >= 2 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        std::fprintf(stderr, "usage: %s TEST [Qt Test arguments]\ntests:\n", argv[0]);
        for (const auto& [name, run] : tests)
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    // The test sees the program's name and then its own arguments.
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return found->second(argc - 1, args.data());
}
