// Where the pages go, chosen by the DEVICE line: a PDF or text file, a printer
// queue of the system's print spooler, or the screen.
#pragma once

#include <string>
#include <string_view>

namespace zelprint {

enum class DestinationKind {
    Screen,    // empty, or "PANTALLA"
    PdfFile,   // a name ending in ".pdf"
    TextFile,  // a name ending in ".txt"
    Device,    // anything else: a printer queue if the spooler knows it
};

struct Destination {
    DestinationKind kind = DestinationKind::Screen;
    std::string name;  // the destination as written, in UTF-8, for messages and the spooler
    std::string path;  // PdfFile, TextFile: the file (system name, "\" allowed)
};

Destination classifyDestination(std::string_view deviceCp850);

// An executable of that name in a folder of PATH.
bool programOnPath(const std::string& program);

// Whether the print spooler knows the queue ("lpstat -p NAME"); false when there
// is no spooler to ask.
bool printerQueueExists(const std::string& queue);

// Hands a PDF to the spooler with "lp -d QUEUE". false with `error` set on failure.
bool sendToPrinter(const std::string& queue, const std::string& pdfPath, std::string& error);

// Whether a $PAGER command runs less, which then gets the options of our own.
bool pagerIsLess(const std::string& pager);

// UTF-8 text in the character set of the terminal as the locale names it, for the
// screen view: a Latin-1 or ASCII terminal gets its own bytes, with ASCII
// stand-ins for what it lacks ("-" for the page rule's line).
std::string inTerminalCharset(const std::string& utf8);

// Shows a text file, in the locale's character set, in the user's pager ($PAGER,
// else less, with a prompt that names the file, then `hint` (ASCII) where it is
// not empty). Without a pager the text goes to standard output when that is not
// a terminal (as a pager passes it on); on a terminal it would only scroll past
// behind the module's form, so nothing is shown and the result is false.
bool showOnScreen(const std::string& textPath, const std::string& text, const std::string& hint = {});

// The pager showOnScreen runs: $PAGER, else less.
std::string pagerName();

// The width of the terminal on standard output (else $COLUMNS); 0 when unknown.
int terminalColumns();

}  // namespace zelprint
