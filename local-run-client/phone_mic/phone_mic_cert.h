#pragma once
// The phone server's self-signed certificate: made once, and made again when
// the computer has an address the stored one does not name or the stored pair
// could not serve.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace quorvel {

// Keeps the stored pair when the certificate is a leaf naming every address in
// `addresses` and the key file holds its private key (the key is set to 0600);
// otherwise writes a new ECDSA P-256 key (0600) and a self-signed leaf
// certificate (0644) for "localhost" and the addresses. Returns the line that
// tells what was done: a first certificate, or a new one and why the stored
// one would not do; empty when the stored one was kept.
Result<std::string> ensurePhoneMicCert(const std::filesystem::path& certPath, const std::filesystem::path& keyPath,
                                       const std::vector<std::string>& addresses);

// True when the first PEM block of `pem` is a certificate whose IP addresses
// include every one of `addresses`.
bool certCoverIPs(std::string_view pem, const std::vector<std::string>& addresses);

}  // namespace quorvel
