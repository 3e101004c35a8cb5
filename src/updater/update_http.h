#pragma once
// The updater's HTTP client: HTTPS only (redirects too), TLS verified, User-Agent
// "Parlivo/0.3.2", and one time limit for the response and for each body read.

#include "net/http_fetch.h"

#include <chrono>
#include <expected>
#include <string>

namespace parlivo::updater {

// A new client for one check or one installation; the error is the full user text.
std::expected<net::HttpClient, std::string> build_update_http_client(std::chrono::seconds time_limit);

}  // namespace parlivo::updater
