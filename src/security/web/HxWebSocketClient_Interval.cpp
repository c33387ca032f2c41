#include "security/web/HxWebSocketClient_Interval.h"

#include <algorithm>

#include "core/NyFunctions_General.h"

NY_CLASS_IMPL(THxHeartBeatOptions, TPersistent)
NY_CLASS_IMPL(THxWatchDogOptions, TPersistent)
NY_CLASS_IMPL(THxWSConnectionIntervalThread, TThread)

namespace {

// Sets an option to value unless it has it already; a change needs a closed client.
template <class T, class V>
void SetOption(const IHxWSIntervalClient* client, std::atomic<T>& field, V value) {
  if (field == static_cast<T>(value)) return;
  client->CheckClosed();
  field = static_cast<T>(value);
}

// How often a wait for the client's close event looks whether the thread was stopped: the event
// is the client's and is not set by a stop.
constexpr UInt32 ClosePollMs = 50;

// The longest finite wait.
constexpr Int64 MaxDelay = INFINITE - 1;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Options

THxHeartBeatOptions::THxHeartBeatOptions(IHxWSIntervalClient* client) : client_(client) {
  NY_ASSERT(client != nullptr, "THxHeartBeatOptions");
}

void THxHeartBeatOptions::SetEnabled(bool value) {
  SetOption(client_, enabled_, value);
}

void THxHeartBeatOptions::SetInterval(Integer value) {
  SetOption(client_, interval_, value);
}

void THxHeartBeatOptions::SetTimeout(Integer value) {
  SetOption(client_, timeout_, value);
}

void THxHeartBeatOptions::AssignTo(TPersistent* dest) const {
  if (auto* d = dynamic_cast<THxHeartBeatOptions*>(dest)) {
    d->SetEnabled(GetEnabled());
    d->SetInterval(GetInterval());
    d->SetTimeout(GetTimeout());
    return;
  }
  TPersistent::AssignTo(dest);
}

THxWatchDogOptions::THxWatchDogOptions(IHxWSIntervalClient* client) : client_(client) {
  NY_ASSERT(client != nullptr, "THxWatchDogOptions");
}

void THxWatchDogOptions::SetEnabled(bool value) {
  SetOption(client_, enabled_, value);
}

void THxWatchDogOptions::SetAttempts(Integer value) {
  SetOption(client_, attempts_, value);
}

void THxWatchDogOptions::SetInterval(Integer value) {
  SetOption(client_, interval_, value);
}

void THxWatchDogOptions::AssignTo(TPersistent* dest) const {
  if (auto* d = dynamic_cast<THxWatchDogOptions*>(dest)) {
    d->SetEnabled(GetEnabled());
    d->SetAttempts(GetAttempts());
    d->SetInterval(GetInterval());
    return;
  }
  TPersistent::AssignTo(dest);
}

// ---------------------------------------------------------------------------------------------
// THxWSConnectionIntervalThread

THxWSConnectionIntervalThread::THxWSConnectionIntervalThread(IHxWSIntervalClient* client,
                                                             UInt32 secondMs)
    : client_(client), secondMs_(std::max<UInt32>(secondMs, 1)), wake_(CreateEvent(false)) {
  NY_ASSERT(client != nullptr, "THxWSConnectionIntervalThread");
  Start();
}

THxWSConnectionIntervalThread::~THxWSConnectionIntervalThread() {
  Stop();
  WaitFor();
}

void THxWSConnectionIntervalThread::Stop() {
  Terminate();
}

void THxWSConnectionIntervalThread::TerminatedSet() {
  wake_->SetEvent();
}

void THxWSConnectionIntervalThread::Wake() {
  wake_->SetEvent();
}

bool THxWSConnectionIntervalThread::PongSeen(UInt32 lastPing, UInt32 lastPong) {
  // Modular order: right across a wrap of the counter, and a pong from before a wrap never
  // passes for an answer to a ping after it.
  return GetTickInterval(lastPing, lastPong) < 0x80000000u;
}

bool THxWSConnectionIntervalThread::WaitForClose() {
  TEvent& closed = client_->GetCloseEvent();
  while (!Terminated())
    if (closed.WaitFor(ClosePollMs) == wrSignaled) return !Terminated();
  return false;
}

void THxWSConnectionIntervalThread::HeartBeatTick(Integer& counter) {
  const THxHeartBeatOptions& options = client_->GetHeartBeatOptions();
  ++counter;
  const UInt32 lastPing = client_->GetLastPingTime();
  const bool answered = PongSeen(lastPing, client_->GetLastPongTime());
  if (!answered && GetTickInterval(lastPing, GetTickCount()) / secondMs_ >
                       static_cast<UInt32>(std::max(options.GetTimeout(), 0))) {
    // The server stopped answering: drop the connection so that the watch-dog may take over.
    client_->SetAbnormalClose();
    try {
      client_->SendCloseFrame(csEndpointUnavailable, AnsiString());
    } catch (...) {
      // The server stopped answering: the close frame is a courtesy it may not take.
    }
    try {
      client_->CloseConnection();
    } catch (...) {
      // The interval thread has no caller to tell; the connection is gone either way.
    }
    return;
  }
  if (counter < options.GetInterval()) return;
  // An unanswered ping keeps its time, so the time-out counts from the first one.
  if (answered) client_->SetLastPingTime(GetTickCount());
  counter = 0;
  try {
    client_->SendHeartBeat();
  } catch (const Exception& e) {
    client_->HandleAsyncError(e);
  } catch (const std::exception& e) {
    client_->HandleAsyncError(Exception(e.what()));
  }
}

void THxWSConnectionIntervalThread::Execute() {
  // Ended whichever way the loop is left, also by an exception of the client's handlers.
  struct TEndedGuard {
    std::atomic<bool>& ended;
    ~TEndedGuard() { ended = true; }
  } guard{ended_};
  Int64 delay = -1;  // milliseconds; -1 waits until woken
  Integer counter = 0;
  bool armed = false;   // the watch-dog's attempt budget is set
  Integer budget = -1;  // attempts left; -1 without limit

  while (!Terminated()) {
    wake_->WaitFor(delay < 0 ? INFINITE : static_cast<UInt32>(std::min(delay, MaxDelay)));
    wake_->ResetEvent();
    if (Terminated()) break;

    if (client_->GetHeartBeatOptions().GetEnabled() && client_->GetState() == sOpen) {
      armed = false;
      if (delay == -1) counter = 0;
      delay = secondMs_;
      HeartBeatTick(counter);
      continue;
    }

    const THxWatchDogOptions& watchDog = client_->GetWatchDogOptions();
    if (!watchDog.GetEnabled()) {
      delay = -1;
      continue;
    }
    if (!WaitForClose()) break;
    if (!armed) {
      armed = true;
      budget = watchDog.GetAttempts() > 0 ? watchDog.GetAttempts() : -1;
      if (watchDog.GetInterval() >= 0) {
        delay = static_cast<Int64>(watchDog.GetInterval()) * secondMs_;
      } else {
        UInt32 r = 0;
        client_->GetRandom().Random(&r, 0, sizeof r);
        delay = r % (5 * static_cast<Int64>(secondMs_)) + 1;
      }
      continue;
    }

    if (budget > 0) --budget;
    const auto failed = [&](const Exception& e) {
      if (client_->GetState() == sOpen) return false;
      client_->HandleAsyncError(e);
      return true;
    };
    bool failure = false;
    try {
      if (client_->GetState() != sOpen) client_->Connect();
    } catch (const Exception& e) {
      failure = failed(e);
    } catch (const std::exception& e) {
      failure = failed(Exception(e.what()));
    }
    if (!failure) {
      delay = -1;
      armed = false;
      continue;
    }
    if (budget == 0) {
      client_->DoConnectFail();
      break;
    }
    if (watchDog.GetInterval() < 0 && delay < 120 * static_cast<Int64>(secondMs_))
      delay += delay / 2;
  }
}
