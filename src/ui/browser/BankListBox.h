#pragma once

#include "corvane_lib/gui/ZellListBox.h"

/** The list box under the bank list: the library's list box whose row button is an
    "Export..." button (128 pixels at the row's right edge) shown while the mouse is over
    its row. The button does not toggle; clicking it selects the row and calls
    buttonClicked. Rows react only to presses on themselves (not on the button), select on
    release even after the mouse moved, and keep the buttons' state when clicked.
    Message thread only. */
class BankListBox  : public corvane::ZellListBox
{
public:
    explicit BankListBox (const juce::String& name = {}, juce::ListBoxModel* model = nullptr)
        : corvane::ZellListBox (name, model, true, false)
    {
        setRowButtonStyle (RowButtonStyle::exportOnHover);
    }

    /** The bank list has no single-row drag image. */
    juce::Image createSnapshotOfRow (int, int&, int&) override    { return {}; }
};
