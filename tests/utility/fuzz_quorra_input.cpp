// libFuzzer target for what quorra reads from its command line: the
// arguments (NUL-separated in the input) go through the grammar, and every
// value text through the conversion of every syntax.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Reports.h"
#include "RunOptions.h"
#include "ValueText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args = {"quorra"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    std::vector<const char *> argv;
    for (const auto &a : args) argv.push_back(a.c_str());

    quorra::RunOptions options;
    quorra::ResetOptions(options);
    if (!quorra::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options)) return 0;
    (void)quorra::ParametersText(options);
    static const uint32_t syntaxes[] = {0, 2, 4, 5, 6, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45};
    for (const auto &text : options.setValueTexts)
        for (uint32_t syntax : syntaxes) {
            quorra::TypedValue value;
            (void)quorra::ConvertValueText(syntax, text, value);
        }
    return 0;
}
