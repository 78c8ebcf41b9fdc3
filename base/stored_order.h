// The order in which a picture's rows come when it is not read upright from
// the top: one stored turned (EXIF orientations 3 to 8) gives the upright
// picture's rows from the bottom, or its columns from the left or from the
// right; an interlaced one gives its rows in any order. The decoder says
// which, and the conversion core takes them so.
#ifndef TONEMILL_STORED_ORDER_H
#define TONEMILL_STORED_ORDER_H

enum class stored_order { rows_from_bottom, columns_from_left, columns_from_right, rows_in_any_order };

#endif
