// What the operator is told of the report's delivery, in the session's language,
// on the terminal the print program runs in: where the pages went ("3 pàgines a
// /home/anna/rebuts.pdf"), or why they did not go and where they are kept. The
// module that started the program does not look at how it ended, so this is the
// only word the operator gets before the form comes back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelprint {

// Why the pages did not reach their destination.
enum class Refusal {
    FolderMissing,   // the file's folder does not exist (subject: the folder)
    NoPermission,    // the file may not be written (subject: the file)
    CannotWrite,     // any other failure to write the file (subject: the file)
    NotAQueue,       // the spooler knows no queue of that name (subject: the name)
    NoSpooler,       // no print spooler to ask for the queue (subject: the name)
    PrinterRefused,  // the spooler did not take the pages (subject: the queue)
    NoPdf,           // the pages could not be made into a PDF for the queue
    NoPager,         // no pager to show the pages on the screen (subject: the pager's name)
};

struct DeliveryFailure {
    Refusal why = Refusal::CannotWrite;
    std::string subject;  // UTF-8
    std::string detail;   // the system's own words, shown in brackets where given
};

// The failure to write the file `path` (UTF-8, absolute), by errno.
DeliveryFailure writeFailure(const std::string& path, int error);

// The lines of the notices, by the suite's language code (Catalan for any other).
std::string pagesWritten(std::string_view languageCode, std::size_t pages, const std::string& path);
std::string pagesQueued(std::string_view languageCode, std::size_t pages, const std::string& queue);
std::string nothingQueued(std::string_view languageCode, const std::string& queue);
std::string notDelivered(std::string_view languageCode, const DeliveryFailure& failure);
// Where the pages are kept after a failure; with no path, that they could not be
// kept and the print file `printFile` is left as it is.
std::string pagesKept(std::string_view languageCode, const std::vector<std::string>& paths,
                      const std::string& printFile);
std::string pressAKey(std::string_view languageCode);

// Whether notices reach the operator: standard input is a terminal.
bool operatorAtTerminal();
// Whether they are written to standard error (which then carries nothing else
// about the delivery).
bool noticesOnStandardError();

// Shows the lines on the operator's terminal. With waitForKey the program waits
// for a key, which it takes; otherwise the lines stay a moment, cut short by a
// key, which is left for the program that shows its screen next.
void tellOperator(const std::vector<std::string>& lines, bool waitForKey);

}  // namespace zelprint
