// kxmib: the MIB modules from the command line (see HelpText in Options.cpp).
#include <iostream>

#include "Kxmib.h"
#include "kxversion.h"

int main(int argc, char **argv) {
    kxmib::Options o;
    std::string error;
    if (!kxmib::ParseOptions(argc, argv, o, error)) {
        std::cerr << "kxmib: " << error << " (see kxmib --help)\n";
        return kxmib::kUsage;
    }
    // Help and version answer before any module is loaded, so a bad MIBS cannot change their exit
    // code.
    if (o.help) {
        std::cout << kxmib::HelpText();
        return kxmib::kOk;
    }
    if (o.version) {
        std::cout << "kxmib " << KX_FILE_VERSION << "\n";
        return kxmib::kOk;
    }
    // The folders come first, since the modules are then looked up in them.
    kxmib::ApplyFolders(o.dirs);
    const bool started = kxmib::LoadStartModules(o, std::cerr);
    int rc = kxmib::RunCommand(o, std::cout, std::cerr);
    // The command has run even if a named module failed to load; only its kOk turns into kFailed,
    // any other code stays.
    if (!started && rc == kxmib::kOk) rc = kxmib::kFailed;
    std::cout.flush();
    return rc;
}
