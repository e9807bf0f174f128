// Identifiers of the viewer's resources and commands.
#pragma once

constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDR_MAINFRAME = 128;

constexpr unsigned ID_VIEW_PLAIN = 32771;
constexpr unsigned ID_VIEW_ANAGLYPH = 32772;
constexpr unsigned ID_VIEW_ROW_INTERLEAVE = 32773;
constexpr unsigned ID_VIEW_COLUMN_INTERLEAVE = 32774;
constexpr unsigned ID_VIEW_QUAD_BUFFER = 32775;
constexpr unsigned ID_VIEW_FULL_SCREEN = 32776;
constexpr unsigned ID_VIEW_SWAP = 32777;
constexpr unsigned ID_VIEW_STRETCH = 32778;
constexpr unsigned ID_VIEW_CENTER = 32779;

// Registers the viewer's menu, accelerators, strings, icon, about box and version block.
void RegisterDovrelResources();
