// The usage that /help prints: the README's command table, as a terminal
// shows it.
#include "app/LsOptions.h"

namespace Ls {

// Gives back one fixed text with nothing filled in at run time, so no folder, name or version of
// this run shows in it. No switch is parsed here: a switch added or renamed elsewhere has to be
// changed in this text by hand. A bar outside quotes, as in PAIR|DEVICE|all, parts alternatives of
// which one is typed; a bar inside quotes is typed itself, and the quotes keep the shell from
// taking it as a pipe.
std::string UsageText() {
    // A raw literal, so quotes and line breaks print just as they stand here, and the indentation
    // is part of the output. The text begins right after the opening parenthesis to avoid a blank
    // first line, and has no line break at its end. A closing parenthesis followed directly by a
    // double quote would end the literal early, so the text must not contain that pair.
    return R"(Usage: larkspan [SWITCHES]

Keeps folders the same on this computer, phones and other computers running
Larkspan, over the local network.

  larkspan [/data=DIR] [/theme=dark|light]   the window (headless without a display)
  larkspan /headless [/data=DIR]             sync in the background until Ctrl+C
  larkspan /addphone [/testlink=FILE]        link a phone: QR code in the terminal
  larkspan /addcomputer[=ID or HOST[:PORT]]  link another computer by a six-digit code
  larkspan /testpair="PHONE FOLDER|LOCAL FOLDER"   pair a folder with every linked device
  larkspan /help, /version                   this text, the version

Commands for the running Larkspan of the data folder (DEVICE: a device's
name, or at least four characters of its id; PAIR: at least four characters
of a pair's id as /pairs shows it, or its local folder):

  /status, /devices, /pairs, /activity   the program's state, the linked devices,
                                         the folder pairs, the Activity list
  /folders="DEVICE[|PATH]"               a device's folders (those under PATH)
  /addpair="DEVICE|DEVICE FOLDER|LOCAL FOLDER"
                                         pairs a folder the device lists with an
                                         existing folder here, and syncs
  /removepair=PAIR                       stops syncing a pair; files stay on both sides
  /allowdeletes=PAIR                     lets the held deletions of a pair through
  /renameondevice=PAIR                   renames the names this computer cannot use,
                                         on the device
  /syncnow                               syncs every device now
  /pause=PAIR|DEVICE|all, /resume=PAIR|DEVICE|all
                                         pauses or resumes a pair, a device or
                                         everything, kept across restarts
  /rename="DEVICE|NAME"                  gives a device its own name (empty: its own again)
  /unlink=DEVICE [/yes]                  unlinks a device (/yes: and drops its pairs)
  /name[=NAME]                           this computer's name, as others see it
  /addphone, /addcomputer[=ID or HOST[:PORT]]
                                         links a phone (QR code) or another computer
  /answer=yes:CODE, /answer=no           answers the question the program asks,
                                         naming the code it shows
  /startatlogin=on|off                   "Start at login"
  /update[=check|install|later|cancel]   the update offer

/json before or after a command prints one JSON document instead of text.
/data=DIR picks the instance as it picks the data folder.
Exit codes: 0 done, 1 not done (the line says why), 2 no Larkspan runs with
that data folder, or the command line has an unknown switch.)";
}

} // namespace Ls
