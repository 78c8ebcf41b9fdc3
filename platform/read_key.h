// Reads one key from standard input for a yes/no answer.
#ifndef TONEMILL_READ_KEY_H
#define TONEMILL_READ_KEY_H

// Returns the character code of one key, or -1 when there is none (end of
// input, a read error).
//
// On a terminal the key is read without echo and without waiting for Enter,
// with the interrupt keys off, so Ctrl-C arrives as 3. A key that sends
// several bytes (a cursor or function key) gives its first byte, and the rest
// are discarded. The terminal's settings are restored before returning.
// On a Windows console likewise: Ctrl-C arrives as 3, a cursor or function
// key gives 0, the console's input is emptied and its mode restored.
// When standard input is not a terminal or console, one byte is read from it.
int read_key();

#endif
