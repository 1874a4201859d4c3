#pragma once
// "vrn-publish keygen": a new signing key pair for a publisher.
#include <string>

namespace vrn_publish {

// Writes DIR/vrn-key.pem (private, mode 0600) and DIR/vrn-key.pub.pem, never over existing
// files, and prints the key id on stdout. 0 on success, 1 on failure.
int RunKeygen(const std::string& dir);

}  // namespace vrn_publish
