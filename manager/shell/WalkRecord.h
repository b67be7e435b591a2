// The record of walks in a file: every line of a walk, from its start line
// to its end line, written as it arrives, whatever the results pane keeps of
// it. A walk larger than the pane is thus never lost.
#pragma once

#include <QString>

#include <cstdio>
#include <string>

class TWalkRecord {
public:
    TWalkRecord() = default;
    ~TWalkRecord() { Close(); }
    TWalkRecord(const TWalkRecord &) = delete;
    TWalkRecord &operator=(const TWalkRecord &) = delete;

    // Opens `path` for the walks to come: a file is emptied first; a pipe,
    // a terminal or another device is written as it is, and "-" is standard
    // output. false with `error` set when it cannot be opened.
    bool Open(const QString &path, QString &error);
    // Ends the record; false with `error` set when a line could not be
    // written (or the last ones flushed).
    bool Close(QString *error = nullptr);
    bool IsOpen() const { return FFile != nullptr; }
    QString Path() const { return FPath; }

    void BeginWalk() { FInWalk = FFile && !FFailed; }
    // After the walk's end line.
    void EndWalk();
    bool InWalk() const { return FInWalk; }
    // One line, a line feed added; Latin-1 bytes go out as UTF-8.
    void WriteLine(const QString &text);
    void WriteLatin1Line(const std::string &latin1);
    // A write failed; nothing more is written and Error() says why.
    bool Failed() const { return FFailed; }
    QString Error() const { return FError; }
    int Walks() const { return FWalks; }

private:
    void Put(const char *data, size_t size);

    std::FILE *FFile = nullptr;
    bool FOwned = false; // false for standard output
    QString FPath;
    bool FInWalk = false;
    bool FFailed = false;
    QString FError;
    int FWalks = 0;
};
