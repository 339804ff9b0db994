// Cross-thread SendMessageW round trip against a bare condition-variable ping-pong between the
// same two threads, in one run. Prints nanoseconds per round trip (median of the rounds) and the
// ratio; the goal is a ratio of at most 2.
//   bench_sendmessage [round trips per round, default 20000] [rounds, default 7]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "ipcWinMsgWindowProc.h"

namespace {

using Clock = std::chrono::steady_clock;

// The responder side of the bare ping-pong: one mutex, one condition variable per direction.
struct TPingPong {
  // Guards request, reply and stop; both sides change them under it and then notify after
  // releasing it.
  std::mutex mu;
  std::condition_variable toResponder, toCaller;
  // -1 means nothing asked yet, so a call number has to be 0 or more and differ from the one
  // before it.
  long request = -1, reply = -1;
  bool stop = false;

  // Answers by copying request into reply until stop is set. The wait tests the state itself, so a
  // Call made before this thread gets here is still seen although its notification found no
  // waiter.
  void Serve() {
    std::unique_lock<std::mutex> lk(mu);
    long seen = -1;
    for (;;) {
      toResponder.wait(lk, [&] { return stop || request != seen; });
      if (stop) return;
      seen = request;
      reply = request;
      // Released before notifying, so the woken caller does not block at once on a mutex still
      // held here.
      lk.unlock();
      toCaller.notify_one();
      lk.lock();
    }
  }
  // One round trip: Call(5) stores request 5, wakes Serve and sleeps until reply is 5.
  void Call(long i) {
    {
      std::lock_guard<std::mutex> g(mu);
      request = i;
    }
    toResponder.notify_one();
    std::unique_lock<std::mutex> lk(mu);
    toCaller.wait(lk, [&] { return reply == i; });
  }
};

enum class TWork { PingPong, SendMessageW, TWindowProc, Quit };

// The responder thread: serves whichever kind the caller asks for next.
struct TResponder {
  std::mutex mu;
  std::condition_variable cv;
  TWork next = TWork::Quit;
  // pending marks next as not yet taken; ready says the windows exist. Both share cv, hence the
  // predicates.
  bool pending = false, ready = false;
  HWND window = nullptr;
  TWindowProc proc;
  uint32_t procId = 0;
  TPingPong pingPong;

  // Returns wParam so the caller can check each answer; other messages need the default handling,
  // without which window creation would fail.
  static LRESULT Echo(HWND h, UINT m, WPARAM wParam, LPARAM lParam) {
    return m == WM_USER ? static_cast<LRESULT>(wParam) : DefWindowProcW(h, m, wParam, lParam);
  }
  void OnEcho(TWindowProc*, TWindowMessage& Msg) { Msg.Result = static_cast<LRESULT>(Msg.WParam); }

  // Creates and destroys the windows on this thread, because a window's messages are handled by
  // the thread that created it.
  void Run() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Echo;
    wc.hInstance = UtilWindowInstance();
    wc.lpszClassName = u"BenchEcho";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    procId = proc.AddHandler(TMessageHandler::Bind<&TResponder::OnEcho>(this));
    proc.AllocateWindow();
    {
      std::lock_guard<std::mutex> g(mu);
      ready = true;
    }
    cv.notify_all();
    for (;;) {
      TWork work;
      {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return pending; });
        pending = false;
        work = next;
      }
      if (work == TWork::Quit) break;
      if (work == TWork::PingPong) {
        pingPong.Serve();
      } else {
        // Serves both window timings. Sent messages are handled inside GetMessageW; the loop ends
        // when it returns 0 for WM_QUIT.
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      }
    }
    proc.ReleaseWindow();
    DestroyWindow(window);
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
  }
  // Holds one job, not a queue: the previous one must have been taken, which main knows from the
  // replies it got.
  void Start(TWork work) {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return ready; });
    next = work;
    pending = true;
    cv.notify_all();
  }
};

// Needs a non-empty list; for an even count it takes the upper middle, v[2] of 4.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long trips = argc > 1 ? std::atol(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  // Text that is no number converts to 0 and ends up here too.
  if (trips <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: %s [round trips per round] [rounds]\n", argv[0]);
    return 2;
  }
  TResponder responder;
  std::thread thread([&] { responder.Run(); });
  responder.Start(TWork::PingPong);  // waits until the responder's windows exist
  if (!responder.window || !responder.proc.Handle()) {
    std::fprintf(stderr, "cannot create the responder's windows\n");
    // Returning would destroy a still joinable std::thread, which terminates the program.
    std::exit(1);
  }
  std::vector<double> pingPong, send, proc;
  bool wrong = false;
  // Average per trip: 20000 trips in 100 ms give 5000 ns.
  auto timeIt = [&](auto&& body) {
    auto t0 = Clock::now();
    body();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(trips);
  };
  for (int r = 0; r < rounds; ++r) {
    if (r > 0) responder.Start(TWork::PingPong);
    pingPong.push_back(timeIt([&] {
      for (long i = 0; i < trips; ++i) responder.pingPong.Call(i);
    }));
    {
      std::lock_guard<std::mutex> g(responder.pingPong.mu);
      responder.pingPong.stop = true;
    }
    responder.pingPong.toResponder.notify_one();
    // The responder leaves Serve before it takes the next work; reset once it is back.
    responder.Start(TWork::SendMessageW);
    send.push_back(timeIt([&] {
      for (long i = 0; i < trips; ++i)
        if (SendMessageW(responder.window, WM_USER, static_cast<WPARAM>(i), 0) != i) wrong = true;
    }));
    proc.push_back(timeIt([&] {
      for (long i = 0; i < trips; ++i)
        if (responder.proc.SendMessage(responder.procId, static_cast<WPARAM>(i), 0) != i) wrong = true;
    }));
    PostMessageW(responder.window, WM_QUIT, 0, 0);
    {
      std::lock_guard<std::mutex> g(responder.pingPong.mu);
      // The answered sends prove that Serve has returned; clearing stop earlier could leave it
      // waiting.
      responder.pingPong.stop = false;
      // A leftover reply of 0 from a one-trip round would let the next Call(0) return without a
      // round trip.
      responder.pingPong.request = responder.pingPong.reply = -1;
    }
  }
  responder.Start(TWork::Quit);
  thread.join();
  if (wrong) {
    std::fprintf(stderr, "wrong results\n");
    return 1;
  }
  const double base = Median(pingPong), viaSend = Median(send), viaProc = Median(proc);
  std::printf("round trips per round: %ld, rounds: %d (medians)\n", trips, rounds);
  std::printf("condition-variable ping-pong : %9.0f ns\n", base);
  std::printf("SendMessageW                 : %9.0f ns\n", viaSend);
  std::printf("TWindowProc::SendMessage     : %9.0f ns\n", viaProc);
  std::printf("ratio SendMessageW / ping-pong: %.2f (goal <= 2.00)\n", viaSend / base);
  std::printf("ratio TWindowProc / ping-pong : %.2f\n", viaProc / base);
  return 0;
}
