// BusLineReader: the bus file's bytes, read piece by piece, into whole lines in bounded memory.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Fed the file's bytes in order, in pieces of any size, it gives each line once its line end
// (LF, CR LF or lone CR) has been read: trimmed, empty ones left out, invalid UTF-8 as U+FFFD.
// The unfinished last line is kept until its end arrives, never read twice, and never more than
// MAX_LINE bytes of it: a longer line is skipped up to its end.
//
// Writers append each line with one write, so an unfinished line is either one being written
// now or the torn remains of a writer that failed half-way, and the next writer's line would be
// glued to it. The rule that tells them apart: when a poll found the file unchanged while a line
// was unfinished (idle() called since), its writer has stopped, and if the next bytes begin with
// a protocol tag ("v1|", "hb1|", "chat1|") they start a new line and the remains are dropped.
// Bytes that continue a line only quickly follow each other, within one poll period.
class BusLineReader {
public:
    static constexpr qsizetype MAX_LINE = 64 * 1024;

    struct Output {
        QStringList lines;
        // One debug log message per skipped or dropped line.
        QStringList notes;
    };

    // Takes the next bytes of the file.
    Output feed(QByteArrayView bytes);
    // A poll found no new bytes in the file.
    void idle();
    // Forgets the unfinished line, as for a file read again from its start.
    void reset();

    // Bytes of the unfinished line held now, never more than MAX_LINE.
    qsizetype held() const { return pending_.size(); }

private:
    bool unfinished() const { return skipping_ || !pending_.isEmpty(); }
    void end_line(QByteArrayView rest, Output& out);
    void skip(QByteArrayView rest, Output& out);

    QByteArray pending_;
    // Inside a line longer than MAX_LINE, dropping bytes up to its end.
    bool skipping_ = false;
    // Polls that found the file unchanged since the unfinished line last grew.
    int idle_polls_ = 0;
};
