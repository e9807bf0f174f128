/*
 * Downloads a URL with libcurl, counting the bytes as they arrive without keeping them; a transfer
 * that breaks off part way gives 0, not the partial count.
 */
#include "CurlDownload.h"

#include <curl/curl.h>

namespace {

std::size_t Count(char*, std::size_t size, std::size_t count, void* total) {
    *static_cast<std::size_t*>(total) += size * count;
    // Returning any other number makes libcurl abort the transfer.
    return size * count;
}

} // namespace

std::size_t DownloadWithCurl(const std::string& url) {
    CURL* easy = curl_easy_init();
    if (!easy)
        return 0;
    std::size_t total = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Count);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &total);
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return result == CURLE_OK ? total : 0;
}
