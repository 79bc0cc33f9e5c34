#pragma once
// The phone server's self-signed certificate: made once, and made again only
// when the computer has an address the stored one does not name.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace quorvel {

// Keeps the stored pair when the certificate names every address in
// `addresses` and the key file can be read; otherwise writes a new ECDSA P-256
// key (0600) and a self-signed certificate (0644) for "localhost" and the addresses.
Status ensurePhoneMicCert(const std::filesystem::path& certPath, const std::filesystem::path& keyPath,
                          const std::vector<std::string>& addresses);

// True when the first PEM block of `pem` is a certificate whose IP addresses
// include every one of `addresses`.
bool certCoverIPs(std::string_view pem, const std::vector<std::string>& addresses);

}  // namespace quorvel
