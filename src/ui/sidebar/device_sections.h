// The place of the paired devices' sections in the sidebar tree: one section per paired device,
// between Local and Favourites. Nothing fills it yet; the sidebar already calls it where the
// sections belong, so that the code that brings them in only fills these functions.
//
// What that code is meant to do here:
// - add_sections: one section root per paired device (sidebar_tree::add_section_root and
//   finish_section_root), with rows carrying (REMOTE_DEVICE_KIND, peer UUID) and category header
//   rows (sidebar_tree::add_category_rows) whose marker is REMOTE_MARKER_PREFIX + peer UUID. The
//   header row's label colour (HeaderRow::set_label_colour) shows the connection state.
// - fill_panel: a device category's panel is filled from the device's own answer, not from the
//   store: the request goes out here, and the answer fills the panel when it arrives. The search
//   filter narrows it as it narrows the local lists.
#pragma once

#include "ui/sidebar/sidebar_tree.h"

#include <QString>

class CategoryPanel;
class QTreeWidget;

class DeviceSections {
public:
    // Adds the paired devices' sections at the end of the tree; now none.
    void add_sections(QTreeWidget* tree, const sidebar_tree::ToggleCategory& toggle);
    // Fills, or asks the device for, the values of a device category panel (`marker` starts
    // with REMOTE_MARKER_PREFIX); now nothing.
    void fill_panel(CategoryPanel* panel, const QString& marker, const QString& field,
                    const QString& filter);
};
