#pragma once
// The community window's message and bandwidth panels come up growing from their centre and go
// away shrinking back into it, each in 150 ms, over the window they lie on.
class QWidget;

constexpr int PanelAnimationMs = 150;

// Shows the panel at its present geometry, growing from a point at its centre. The panel is
// visible (and its controls usable) from the first frame on.
void ShowPanelFromCentre(QWidget *panel);

// Shrinks the panel into its centre and hides it at the end; its geometry is given back, so the
// next show starts from the same place. A panel that is not visible is left alone.
void HidePanelToCentre(QWidget *panel);
