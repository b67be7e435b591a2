// Runs kxmib from the case files in cases/ (format in cases/README) over our
// mibs/ and the hand-made modules in fixtures/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kxversion.h"

namespace {

// One parsed case file. A section the file leaves out keeps the default given here, so a case
// without "exit" expects 0 and one without "stderr" expects none.
struct Case {
    std::vector<std::string> args;
    std::string mibdirs = "{FIXTURES}:{MIBS}";
    std::vector<std::string> env; // further NAME=VALUE settings
    std::string stdoutText, stderrText;
    int exitCode = 0;
};

std::string Joined(const std::vector<std::string> &lines) {
    std::string s;
    // The newline goes between lines and not after the last: "a", "b" gives "a\nb". Trimmed()
    // brings the program's output to the same form.
    for (size_t i = 0; i < lines.size(); ++i) s += (i ? "\n" : "") + lines[i];
    return s;
}

Case ParseCase(const std::string &text) {
    Case c;
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    std::istringstream in(text);
    // First pass: gather lines under their "=== name" header. Lines before the first header are
    // dropped, so a file may open with remarks.
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("=== ", 0) == 0)
            sections.push_back({line.substr(4), {}});
        else if (!sections.empty())
            sections.back().second.push_back(line);
    }
    for (auto &[name, lines] : sections) {
        if (name == "args")
            c.args = lines;
        else if (name == "mibdirs")
            c.mibdirs = lines.empty() ? std::string() : lines[0];
        else if (name == "env")
            c.env = lines;
        else if (name == "stdout")
            c.stdoutText = Joined(lines);
        else if (name == "stderr")
            c.stderrText = Joined(lines);
        else if (name == "exit")
            c.exitCode = std::stoi(lines.at(0));
        else
            ADD_FAILURE() << "unknown section " << name;
    }
    return c;
}

std::string Fixtures() { return testsupport::SourceDir() + "/tests/utility/kxmib/fixtures"; }
std::string Mibs() { return testsupport::SourceDir() + "/mibs"; }

std::string Fill(std::string s) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{FIXTURES}", Fixtures()},
                              {"{MIBS}", Mibs()},
                              {"{VERSION}", KX_FILE_VERSION}}) {
        // Each search starts again from the front, so a value must not contain its own key or the
        // loop would not end. {TEXT} is not a key here and is left for Matches().
        for (size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), value);
    }
    return s;
}

// Expected text as a pattern: placeholders filled in, {TEXT} for anything up
// to the end of the line, the rest literal.
bool Matches(const std::string &expected, const std::string &actual) {
    // Filling in comes first so that special characters in paths and the version are escaped too.
    // "a.b {TEXT}" becomes the pattern a\.b [^\n]*.
    const std::string filled = Fill(expected);
    std::string pattern;
    for (size_t pos = 0;;) {
        const size_t t = filled.find("{TEXT}", pos);
        std::string literal = filled.substr(pos, t == std::string::npos ? std::string::npos : t - pos);
        for (char ch : literal) {
            if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
            pattern += ch;
        }
        if (t == std::string::npos) break;
        pattern += "[^\\n]*";
        // 6 is the length of "{TEXT}".
        pos = t + 6;
    }
    // regex_match has to cover the whole output, so an empty expectation accepts only empty
    // output.
    return std::regex_match(actual, std::regex(pattern));
}

std::string Trimmed(std::string s) {
    // Takes off one newline only, so an extra blank line at the end of the output still counts as
    // a difference.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

class KxmibCase : public ::testing::TestWithParam<std::string> {};

TEST_P(KxmibCase, Runs) {
    const Case c = ParseCase(testsupport::ReadFile(GetParam()));
    testsupport::TempDir home;
    std::vector<std::string> argv = {testsupport::BinDir() + "/kxmib"};
    for (const auto &a : c.args) argv.push_back(Fill(a));
    std::vector<std::string> env = {"HOME=" + home.path(), "MIBDIRS=" + Fill(c.mibdirs), "LC_ALL=C"};
    // These come after the fixed settings and are applied in order, so a case can override HOME,
    // MIBDIRS or LC_ALL.
    for (const auto &e : c.env) env.push_back(Fill(e));
    const auto r = testsupport::RunCommand(argv, env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(Matches(c.stdoutText, Trimmed(r.out))) << "stdout was:\n" << r.out;
    EXPECT_TRUE(Matches(c.stderrText, Trimmed(r.err))) << "stderr was:\n" << r.err;
}

std::vector<std::string> CaseFiles() {
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(KX_KXMIB_CASES))
        if (e.path().extension() == ".case") files.push_back(e.path().string());
    // Directory order is unspecified; sorting keeps the order of the tests stable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string CaseName(const ::testing::TestParamInfo<std::string> &info) {
    std::string name = std::filesystem::path(info.param).stem().string();
    // GoogleTest takes only letters, digits and underscores in these names: "a-b.case" becomes
    // a_b. Names must also be unique, so two files may not differ in punctuation alone.
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, KxmibCase, ::testing::ValuesIn(CaseFiles()), CaseName);

} // namespace
