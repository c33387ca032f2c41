#pragma once
// The process trust store replaced for a test's time and put back at its end, so that a test of
// chain checks sees only the roots it gives.

#include <memory>
#include <utility>

#include "security/tls/HxLayers_CertificateChain.h"

class TTrustStoreSwap {
 public:
  explicit TTrustStoreSwap(std::unique_ptr<THxStorage> store) : saved_(std::move(TrustStore)) {
    TrustStore = std::move(store);
  }
  ~TTrustStoreSwap() { TrustStore = std::move(saved_); }
  TTrustStoreSwap(const TTrustStoreSwap&) = delete;
  TTrustStoreSwap& operator=(const TTrustStoreSwap&) = delete;

  // The store the process had before.
  THxStorage* Saved() const { return saved_.get(); }

 private:
  std::unique_ptr<THxStorage> saved_;
};
