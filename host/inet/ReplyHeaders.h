// The reply's header block and the queries on it, apart from the transfer so that they
// can be tried on their own.
#pragma once

#include "host/wininet.h"

#include <cstddef>
#include <string>
#include <vector>

namespace host::inet {

// Takes one header line as curl hands it (its line end included) into the block: a status
// line starts a new block, an empty line ends one. True when the block that ended is the
// final one (code: the response code curl has read, 1xx for an interim block).
bool AddHeaderLine(std::vector<std::string>& lines, const char* data, std::size_t size, long code);
// The value of the nth header called `name` in the block's lines, compared without case.
bool FindHeader(const std::vector<std::string>& lines, const std::string& name, DWORD n,
                std::string& value);
// HttpQueryInfoA on a block.
BOOL QueryInfo(const std::vector<std::string>& lines, DWORD infoLevel, void* buffer, DWORD* length,
               DWORD* index);

} // namespace host::inet
