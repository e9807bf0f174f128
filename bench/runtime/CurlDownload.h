// The anchor of the network file benchmarks: libcurl's own download, in a source of its own
// since libcurl's header brings the system's socket names, which clash with the host's.
#pragma once

#include <cstddef>
#include <string>

// The bytes received from the URL, or 0 when the download failed.
std::size_t DownloadWithCurl(const std::string& url);
