#pragma once
// TSecureSocketController: the secure controller of a socket connection. With the options'
// BackgroundReading it keeps one asynchronous receive pending on the transport, so that records
// are processed on the transport's receive thread as soon as they arrive; errors met there are
// recorded (Close) and raised by the application's next call. The transport is not owned and
// must outlive the controller.
//
// While a handshake runs in the background, the receive waits no longer than the handshake's
// time limit: a peer that stays silent or drips its hello is closed with EHxError
// seTimeoutSession when the time is up, which ends the receive thread.

#include "security/tls/HxLayers_Controller.h"
#include "vio/NyVio.h"

class TSecureSocketController : public TSecureController {
  NY_CLASS(TSecureSocketController, TSecureController)
 public:
  // Vio is required (EHxError seInvalidInputArgs).
  TSecureSocketController(THxSecurityOptions* Options,
                          const THandshakeLayerClass* HandshakeLayerClass, TNyVio* Vio);
  // No receive callback runs once this returns (one running is waited for).
  ~TSecureSocketController() override;

  // The handshake, then with BackgroundReading the first background receive. A failure is
  // recorded with Close and raised again.
  void Start() override;

  TNyVio* GetVio() const { return vio_; }

 protected:
  // A socket transport waits for bytes; another one (a tunnel) answers at once.
  bool WaitTransport(Integer Milliseconds) override;

 private:
  void BeginReceive();
  void ReceiveCompleted(const TAsyncResult& Result) noexcept;

  TNyVio* vio_;  // not owned
  TAsyncResult asyncResult_;
  std::atomic<bool> receiving_{false};
};
