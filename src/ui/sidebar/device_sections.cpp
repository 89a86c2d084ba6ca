#include "ui/sidebar/device_sections.h"

void DeviceSections::add_sections(QTreeWidget*, const sidebar_tree::ToggleCategory&)
{
    // No device sections yet (see the header).
}

void DeviceSections::fill_panel(CategoryPanel*, const QString&, const QString&, const QString&)
{
    // No device panels yet (see the header).
}
