#pragma once
// The sorted column of a list painted in the button-face colour while the setting
// Colorsortcolumns is on.
class QAbstractItemView;

// Makes the list paint its sorted column (the view's property "highlightColumn") behind the
// rows; once per list, later calls do nothing. A list with no sort column yet gets `column`.
void PaintSortedColumn(QAbstractItemView *view, int column = 0);
