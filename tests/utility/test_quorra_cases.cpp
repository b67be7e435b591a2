// Runs quorra from case files in cases/: each file gives the arguments, the
// agent's starting state, the exact standard output and the exit code (see
// cases/README for the format).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kxversion.h"

#include "CorvAgent.h"

namespace {

using testsupport::RunCommand;

// The defaults cover whatever section a case file leaves out: a running agent with one module,
// nothing on either output stream and exit code 0.
struct Case {
    std::vector<std::string> args;
    bool agent = true;
    std::vector<std::string> modules = {"KESTRIX-KXBEEP-MIB"};
    std::string fail; // framework operations made to fail: init, disconnect, cleanup
    std::vector<std::vector<std::string>> setup;
    std::string stdoutText;
    std::string stderrText; // expected standard error; none unless the case says
    int exitCode = 0;
    std::vector<std::pair<std::string, std::string>> snmpget; // OID, expected value text
};

// Splits at runs of white space and knows no quoting, so an argument in a setup line cannot hold a
// blank; the args section, with one argument a line, can.
std::vector<std::string> SplitWords(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Sections start with a line "=== name"; lines before the first one are
// comments. A section's text ends before the line feed that precedes the
// next section line.
Case ParseCase(const std::string &text) {
    Case c;
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can find the marker at the start of the line alone,
        // which makes this a prefix test.
        if (line.rfind("=== ", 0) == 0)
            sections.push_back({line.substr(4), {}});
        else if (!sections.empty())
            sections.back().second.push_back(line);
    }
    for (auto &[name, lines] : sections) {
        if (name == "args") {
            for (auto &l : lines) c.args.push_back(l); // one argument a line, blanks kept
        } else if (name == "agent") {
            // Any other first line, or an empty section, means the case runs without an agent.
            c.agent = !lines.empty() && lines[0] == "running";
        } else if (name == "modules") {
            // The section replaces the default module rather than adding to it; an empty one
            // leaves the list empty.
            c.modules.clear();
            for (auto &l : lines)
                if (!l.empty()) c.modules.push_back(l);
        } else if (name == "fail") {
            // The lines init and cleanup become "init cleanup "; a non-empty string is what turns
            // on the preloaded library in the test below.
            for (auto &l : lines) c.fail += l + " ";
        } else if (name == "setup") {
            for (auto &l : lines)
                if (!l.empty()) c.setup.push_back(SplitWords(l));
        } else if (name == "stdout") {
            std::string s;
            // getline dropped the line feeds, so they go back between the lines but not after the
            // last. The lines "abc" and "" give "abc\n": output ending in a line feed needs an
            // empty line before the next section.
            for (size_t i = 0; i < lines.size(); ++i) s += (i ? "\n" : "") + lines[i];
            c.stdoutText = s;
        } else if (name == "stderr") {
            std::string s;
            for (size_t i = 0; i < lines.size(); ++i) s += (i ? "\n" : "") + lines[i];
            c.stderrText = s;
        } else if (name == "exit") {
            // An empty section or a text that is no number throws here, so it cannot pass as exit
            // code 0.
            c.exitCode = std::stoi(lines.at(0));
        } else if (name == "snmpget") {
            for (auto &l : lines) {
                auto sp = l.find(' ');
                // Splits at the first blank, so the value itself may contain blanks.
                if (sp != std::string::npos) c.snmpget.push_back({l.substr(0, sp), l.substr(sp + 1)});
            }
        } else {
            // This failure does not stop the parse, so each unknown section of a file gets
            // reported.
            ADD_FAILURE() << "unknown section " << name;
        }
    }
    return c;
}

// Expands the whole-text placeholders: {VERSION}, {USAGE}, {BANNER}.
std::string Expand(std::string text, const std::string &usage) {
    const std::string banner =
        "\nQUORRA Utility, Version " KX_FILE_VERSION "\nMade by KESTRIX for the Corvane SNMP Agent framework.\n";
    const std::pair<std::string, std::string> words[] = {
        {"{BANNER}", banner}, {"{USAGE}", usage}, {"{VERSION}", KX_FILE_VERSION}};
    // The search restarts at the beginning after each replacement, so a value must not contain its
    // own placeholder or the loop would not end.
    for (const auto &[key, value] : words)
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpperHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }

// Matches actual output against expected text with the varying-part
// placeholders {HEX8} (eight upper-case hex digits), {NUM} (decimal digits),
// {CTIME} (a ctime date without its line feed) and {TEXT} (anything up to the
// end of the line). Returns the offset in expected where matching failed, or
// npos on a match.
size_t Match(const std::string &expected, const std::string &actual) {
    // Offsets into expected and actual. e moves on only after a whole placeholder or character has
    // matched, so a failure reports where that piece starts.
    size_t e = 0, a = 0;
    // Works on a by reference: after a match, a stands just behind the matched text.
    auto shape = [&](const char *pattern) {
        // pattern letters: 'A' upper letter, 'a' lower letter, '9' digit, others literal
        for (size_t k = 0; pattern[k]; ++k, ++a) {
            if (a >= actual.size()) return false;
            const char p = pattern[k], c = actual[a];
            const bool ok = p == 'A'   ? (c >= 'A' && c <= 'Z')
                            : p == 'a' ? (c >= 'a' && c <= 'z')
                            : p == '9' ? IsDigit(c)
                                       : p == c;
            if (!ok) return false;
        }
        return true;
    };
    while (e < expected.size()) {
        if (expected.compare(e, 6, "{HEX8}") == 0) {
            for (int k = 0; k < 8; ++k, ++a)
                if (a >= actual.size() || !IsUpperHex(actual[a])) return e;
            e += 6;
        } else if (expected.compare(e, 5, "{NUM}") == 0) {
            // Needs at least one digit and then takes them all, so a digit right after the
            // placeholder cannot match: "{NUM}5" fails against "125".
            if (a >= actual.size() || !IsDigit(actual[a])) return e;
            while (a < actual.size() && IsDigit(actual[a])) ++a;
            e += 5;
        } else if (expected.compare(e, 7, "{CTIME}") == 0) {
            // Checks the shape, not the date itself. The day must have two digits: "Jan 01" fits,
            // "Jan  1" does not.
            if (!shape("Aaa Aaa 99 99:99:99 9999")) return e;
            e += 7;
        } else if (expected.compare(e, 6, "{TEXT}") == 0) {
            while (a < actual.size() && actual[a] != '\n') ++a;
            // May match nothing at all. The line feed stays unread, so the expected text has to
            // supply it, and ordinary text after the placeholder on the same line cannot match.
            e += 6;
        } else {
            if (a >= actual.size() || actual[a] != expected[e]) return e;
            ++a;
            ++e;
        }
    }
    // Output left over is a mismatch too, reported at the end of expected: "abc" against "abcd"
    // returns 3.
    return a == actual.size() ? std::string::npos : e;
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(KX_QUORRA_CASES))
        if (entry.path().extension() == ".case") names.push_back(entry.path().stem().string());
    // Directory iteration has no defined order; sorting keeps the order of the tests the same from
    // run to run.
    std::sort(names.begin(), names.end());
    return names;
}

class QuorraCase : public testing::TestWithParam<std::string> {};

TEST_P(QuorraCase, Output) {
    const std::string file = std::string(KX_QUORRA_CASES) + "/" + GetParam() + ".case";
    const Case c = ParseCase(testsupport::ReadFile(file));
    const std::string quorra = testsupport::BinDir() + "/quorra";

    testsupport::TempDir dir;
    std::vector<std::string> env = {"TZ=UTC", "LC_ALL=C"};
    testsupport::Corvagentd agent;
    if (c.agent) {
        ASSERT_TRUE(agent.start(c.modules)) << "corvagentd did not start: " << agent.log();
        env.push_back("CORVAGENT_SOCKET=" + agent.socketPath);
    } else {
        // Nothing creates this socket in the new temporary directory, so quorra finds no agent
        // there.
        env.push_back("CORVAGENT_SOCKET=" + dir.file("no-agent.sock"));
    }

    // Setup runs use the same agent as the tested run, so what they change is still in place for
    // it. They get env without the failing library, and one that fails ends the test.
    for (const auto &args : c.setup) {
        std::vector<std::string> argv = {quorra};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = RunCommand(argv, env);
        ASSERT_EQ(r.exitCode, 0) << "setup run failed:" << r.out;
    }

    std::vector<std::string> argv = {quorra};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // A copy, so that the failure settings do not reach the usage run below, which takes env.
    std::vector<std::string> runEnv = env;
    if (!c.fail.empty()) {
        runEnv.push_back("QUORRA_TEST_FAIL=" + c.fail);
        runEnv.push_back(std::string("LD_PRELOAD=") + KX_QUORRA_FAILING_FRAMEWORK);
        // Sanitizer builds want their runtime first; the preload is harmless.
        runEnv.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    const auto r = RunCommand(argv, runEnv);

    // The usage text comes from quorra itself, run without arguments; the part from "\nUsage:" on,
    // without the banner before it, replaces {USAGE}.
    const std::string usage = RunCommand({quorra}, env).out;
    // Fixed texts are filled in first; Match then handles the placeholders whose content varies.
    const std::string expected = Expand(c.stdoutText, usage.substr(usage.find("\nUsage:")));
    const size_t at = Match(expected, r.out);
    EXPECT_EQ(at, std::string::npos) << "output differs from the case at expected offset " << at << " ("
                                     << expected.substr(at == std::string::npos ? 0 : at, 40) << ")\n--- actual ---\n"
                                     << r.out << "\n--- expected ---\n"
                                     << expected;
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.stderrText.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        const std::string expectedErr = Expand(c.stderrText, usage.substr(usage.find("\nUsage:")));
        const size_t errAt = Match(expectedErr, r.err);
        EXPECT_EQ(errAt, std::string::npos) << "standard error differs from the case\n--- actual ---\n"
                                            << r.err << "\n--- expected ---\n"
                                            << expectedErr;
    }

    // Reads the values back from the agent after the tested run, so the effect of a set is checked
    // apart from quorra's own report. The options make snmpget print the bare value without
    // loading MIB files, hence the single line feed added to the expected text.
    for (const auto &[oid, value] : c.snmpget) {
        const auto g = RunCommand(
            {"snmpget", "-v2c", "-c", agent.readCommunity, "-m", "", "-Oqvn", "-t", "2", agent.target(), oid});
        EXPECT_EQ(g.out, value + "\n") << oid << ": " << g.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuorraCase, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             std::string n = info.param;
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must stay unique: files a-b.case and a.b.case would both
                             // become a_b.
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// A program file without the version stamp still runs and says so.
TEST(QuorraBanner, UnstampedProgramShowsNotAvailable) {
    testsupport::TempDir dir;
    const std::string copy = dir.file("quorra");
    // objcopy writes the result to the copy, so the built quorra keeps its stamp for the other
    // tests.
    const auto strip =
        RunCommand({"objcopy", "--remove-section=.kxfileversion", testsupport::BinDir() + "/quorra", copy});
    ASSERT_EQ(strip.exitCode, 0) << strip.err;
    const auto r = RunCommand({copy, "-?"}, {"LD_LIBRARY_PATH=" + testsupport::BinDir() + "/../lib"});
    // Finding the text at offset 0 makes this a prefix check; the usage text that follows is left
    // open.
    EXPECT_EQ(r.out.rfind("\nQUORRA Utility, Version <not available>\nMade by KESTRIX", 0), 0u) << r.out;
    EXPECT_EQ(r.exitCode, 0);
}

// Covers both directions of a length mismatch as well as the placeholders; lower-case hex digits
// must be refused.
TEST(QuorraCaseMatcher, Placeholders) {
    EXPECT_EQ(Match("h = {HEX8}.", "h = 0000A1FF."), std::string::npos);
    EXPECT_NE(Match("h = {HEX8}.", "h = 0000a1ff."), std::string::npos);
    EXPECT_EQ(Match("{NUM} (id)", "123 (id)"), std::string::npos);
    EXPECT_EQ(Match("t: {CTIME}\n", "t: Tue Dec 15 04:40:43 2026\n"), std::string::npos);
    EXPECT_EQ(Match("a{TEXT}\nb", "a anything\nb"), std::string::npos);
    EXPECT_NE(Match("abc", "abcd"), std::string::npos);
    EXPECT_NE(Match("abcd", "abc"), std::string::npos);
}

} // namespace
