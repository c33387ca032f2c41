#pragma once
// The two background services of the WebSocket client, run by one thread per client: the
// heart-beat pings the server at a fixed interval while the connection is open and drops a
// connection whose server stops answering; the watch-dog reconnects after the connection was
// lost abnormally, a bounded or unbounded number of times, after a fixed or growing delay.
//
// The thread reaches its client only through IHxWSIntervalClient, which the client implements;
// the client owns the thread and both option objects.

#include <atomic>
#include <memory>

#include "crypto/NyRNG.h"
#include "rtl/Classes.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/web/HxWebSocketClient_Frames.h"

class THxHeartBeatOptions;
class THxWatchDogOptions;

// What the interval thread uses of its client. Every operation may be called on the interval
// thread while the application's threads use the client.
class IHxWSIntervalClient {
 public:
  virtual THxWebSocketState GetState() const = 0;
  virtual const THxHeartBeatOptions& GetHeartBeatOptions() const = 0;
  virtual const THxWatchDogOptions& GetWatchDogOptions() const = 0;
  // GetTickCount values; 0 before the first ping or pong of a connection.
  virtual UInt32 GetLastPingTime() const = 0;
  virtual void SetLastPingTime(UInt32 value) = 0;
  virtual UInt32 GetLastPongTime() const = 0;
  // Marks the coming close as abnormal, so that the watch-dog reconnects after it.
  virtual void SetAbnormalClose() = 0;
  // Set once a lost connection has been processed.
  virtual TEvent& GetCloseEvent() = 0;
  virtual IHxRandom& GetRandom() = 0;
  // An empty ping, without waiting for the pong.
  virtual void SendHeartBeat() = 0;
  virtual void SendCloseFrame(THxWebSocketCloseStatus status, const AnsiString& description) = 0;
  virtual void CloseConnection() = 0;
  // A reconnection made by the watch-dog, without a cancellation token.
  virtual void Connect() = 0;
  virtual void HandleAsyncError(const Exception& e) = 0;
  virtual void DoConnectFail() = 0;
  // Raises WebSocketException "Changing an option is not allowed when the client is open"
  // unless the client is closed or aborted.
  virtual void CheckClosed() const = 0;

 protected:
  ~IHxWSIntervalClient() = default;
};

// Values are read by the interval thread while the application may set them, hence atomics.
class THxHeartBeatOptions : public TPersistent {
  NY_CLASS(THxHeartBeatOptions, TPersistent)
 public:
  // client (required) is the owner; it outlives the options.
  explicit THxHeartBeatOptions(IHxWSIntervalClient* client);

  // A changed value is refused unless the client is closed or aborted.
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Seconds between pings.
  Integer GetInterval() const { return interval_; }
  void SetInterval(Integer value);
  // The longest time in seconds without a pong after a ping.
  Integer GetTimeout() const { return timeout_; }
  void SetTimeout(Integer value);

  void AssignTo(TPersistent* dest) const override;

 private:
  IHxWSIntervalClient* client_;
  std::atomic<bool> enabled_{false};
  std::atomic<Integer> interval_{15};
  std::atomic<Integer> timeout_{120};
};

class THxWatchDogOptions : public TPersistent {
  NY_CLASS(THxWatchDogOptions, TPersistent)
 public:
  explicit THxWatchDogOptions(IHxWSIntervalClient* client);

  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Reconnection attempts after a loss; 0 or less: no limit.
  Integer GetAttempts() const { return attempts_; }
  void SetAttempts(Integer value);
  // Seconds before each attempt; negative: a random first delay of up to 5 s that grows by half
  // after each failure.
  Integer GetInterval() const { return interval_; }
  void SetInterval(Integer value);

  void AssignTo(TPersistent* dest) const override;

 private:
  IHxWSIntervalClient* client_;
  std::atomic<bool> enabled_{false};
  std::atomic<Integer> attempts_{0};
  std::atomic<Integer> interval_{-1};
};

class THxWSConnectionIntervalThread : public TThread {
  NY_CLASS(THxWSConnectionIntervalThread, TThread)
 public:
  // Starts at once. secondMs is the length of the options' second (1000; tests shorten it).
  explicit THxWSConnectionIntervalThread(IHxWSIntervalClient* client, UInt32 secondMs = 1000);
  // Stops the thread and waits for it to end.
  ~THxWSConnectionIntervalThread() override;

  // Asks the loop to end and wakes it, wherever it waits.
  void Stop();
  // Wakes the loop for a new look at the client (after a connect or a disconnect).
  void Wake();
  // Execute has left its loop: stopped, or the watch-dog's attempts are used up.
  bool Ended() const { return ended_; }

  // A pong has come since the last ping: the pong time is at or after the ping time on the
  // wrapping 32-bit millisecond counter. Both 0 (nothing sent yet) counts as answered.
  static bool PongSeen(UInt32 lastPing, UInt32 lastPong);

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  // One tick of the heart-beat while the connection is open.
  void HeartBeatTick(Integer& counter);
  // Waits for the client's close event; false when the thread was stopped meanwhile.
  bool WaitForClose();

  IHxWSIntervalClient* client_;
  const UInt32 secondMs_;
  std::unique_ptr<TEvent> wake_;  // owned; manual-reset
  std::atomic<bool> ended_{false};
};
