// The process-wide use count of GDI+ (with COM and the AVI file library, which start and
// end with it). The media loader's readers and writers hold it around their work, and
// the graphics environment holds it for the life of the process.
#pragma once

void StartGdiplus();
void ShutdownGdiplus();
// The number of outstanding StartGdiplus calls.
int GetGdiplusUseCount();
