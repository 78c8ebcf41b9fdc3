// Started from Explorer on Windows: a picture dropped on tonemill-fit.exe, or
// a double click, gives the program a console window of its own, which
// closes as soon as the program ends.
#ifndef TONEMILL_OWN_CONSOLE_H
#define TONEMILL_OWN_CONSOLE_H

// Prepares the console for the run and says whether it is the program's own.
// On a Windows console, text is shown as UTF-8 while the program runs (the
// console's code page is put back at the end). In a console of its own, the
// end of the run, however it ends, prints "Press a key to close this
// window." and waits for one key. Elsewhere it does nothing and gives false.
bool prepare_console();

#endif
