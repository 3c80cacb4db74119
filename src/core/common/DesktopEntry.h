#pragma once
// The application's name on the desktop: its desktop entry (<id>.desktop), its icon in the
// icon theme and its AppStream component all carry it, and the build reads it from here to
// name those files.
inline constexpr char kDesktopEntryId[] = "app.kivel.Kivel";
