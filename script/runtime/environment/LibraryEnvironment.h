// The environment that the graphics and script layers share, made once per process by
// InitializeLibraryEnvironment: GDI+ held, the native processors' global events, the
// script engine lock, the script string heap, the list of playing sound resources and
// the member-name tables of the script classes. Nothing tears it down.
#pragma once

#include "runtime/EPtrArray.h"
#include "runtime/EnvironmentLock.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QORHeap.h"
#include "script/runtime/object/ZUNScriptEngine.h"

class ZUNStrTagArray;

// One row of the member-name registry: the cell that receives a script class's table
// and the class's member names, null-terminated. A name's place in the list is its
// handler index.
struct ZUNMemberNameRow {
    ZUNStrTagArray** cell;
    const char16_t* const* names;
};

// The registry, ended by a row whose cell is null. Each script class adds its row in
// registry order.
extern const ZUNMemberNameRow g_MemberNameRegistry[];

// Runs once per process; a call made while another thread runs the first waits for it.
// heapFlags != 0 with no heap creates the script string heap with those flags (always
// taking its lock: script threads share it); otherwise `heap` is used, null meaning the
// global heap.
void InitializeLibraryEnvironment(int heapFlags, QORHEAP heap);
bool IsLibraryEnvironmentInitialized();

// Builds a table for each row until the null cell and stores it there. A cell that
// already holds a table has it emptied and refilled. Answers 0, or 1 when memory ran out.
int BuildMemberNameTables(const ZUNMemberNameRow* rows);

// Null until the environment exists.
EPtrArray* GetSoundResourceList();
