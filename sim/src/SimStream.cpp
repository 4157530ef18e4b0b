/*
 * Simulates a device's data stream: scans are made at the configured rate, packed into
 * Modbus-style packets and delivered over TCP, pulled as USB bytes, or read frame by frame in
 * command-response mode. Start launches Run on its own thread, which acquires the scans that are
 * due into the ring, forms packets from the ring into the staged buffer, and sends the staged
 * bytes to the stream socket. A planned fault can drop, delay, swap or corrupt a packet, force a
 * recovery, or silence the stream. All state is guarded by mutex_; the thread sleeps in poll on
 * wakeFd_ and is roused by Wake, while changed_ tells waiters about recovery and stream-out
 * progress. Stream-out values play one per acquired scan, and every stream-out call first catches
 * up the scans that are due.
 */
#include "zelsim/SimStream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zelsim/SimBytes.h"
#include "zelsim/SimStatus.h"
#include "zelsim/StreamSignal.h"

namespace zelsim {

namespace {
// The stream thread wakes at most this often, so that several packets go out per send at high
// rates, and at least this often, so that a stop or a fault change is seen soon.
constexpr auto kMinWake = std::chrono::milliseconds(2);
constexpr auto kMaxWake = std::chrono::milliseconds(100);
// Formed packets waiting for the medium: at least this many bytes (whole packets).
constexpr std::size_t kStagedBytes = 16384;
constexpr std::size_t kMinStagedPackets = 8;
// Function code written in place of kFunction when a bad-function header fault is planned for a
// packet.
constexpr uint16_t kBadFunction = 3;
// Value of firstAin_ when a type 17 scan has no AIN-only address; it can never equal a real index
// into inAddresses_.
constexpr std::size_t kNoAin = SIZE_MAX;

// With abrupt set, SO_LINGER with a zero timeout makes close reset the connection instead of
// ending it in order; a negative fd is ignored.
void CloseFd(int fd, bool abrupt) {
  if (fd < 0)
    return;
  if (abrupt) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(fd);
}
}  // namespace

// The eventfd lives for the whole object and is reused by every Start and Stop; the ring gets the
// device buffer size, which also bounds how many scans can wait before recovery starts.
SimStream::SimStream(std::size_t bufferBytes)
    : bufferBytes_(bufferBytes), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), ring_(bufferBytes) {}

// Stop joins the thread before the socket is closed, so the stream thread never sees the fd vanish
// under it; this close is orderly, not a reset.
SimStream::~SimStream() {
  Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  CloseSocketLocked(false);
  if (wakeFd_ >= 0)
    close(wakeFd_);
}

// The eventfd counter adds up, so several wakes before Run drains it cost one poll return and one
// read.
void SimStream::Wake() {
  const uint64_t one = 1;
  ssize_t ignored = write(wakeFd_, &one, sizeof one);
  (void)ignored;
}

// Stream-out entries carry no input data. Type 17 puts all AIN-only inputs into one interleaved
// block: with addresses {AIN, AIN, DIO, stream-out}, in is 3, ain is 2 and the scan has 1 +
// kInterleavedWords words.
std::size_t SimStream::WordsPerScan(const std::vector<uint16_t>& addresses, uint8_t streamType) {
  const std::size_t in = addresses.size() - static_cast<std::size_t>(std::count_if(
                                                addresses.begin(), addresses.end(), IsStreamOutEntry));
  // Any other stream type sends one word per input address.
  if (streamType != kType17)
    return in;
  const std::size_t ain = static_cast<std::size_t>(std::count_if(addresses.begin(), addresses.end(), AinOnly));
  return in - ain + (ain > 0 ? kInterleavedWords : 0);
}

// Each channel yields a 24-bit code for this scan; output byte j collects bit (23 - j) of every
// code, with channel c in bit c, so byte 0 holds the top bit of all channels.
void SimStream::Interleave(uint64_t scanIndex, uint8_t* out) {
  uint32_t codes[kNumInterleavedInputs];
  for (int c = 0; c < kNumInterleavedInputs; ++c)
    codes[c] = StreamSignal::Code24(static_cast<uint16_t>(c), scanIndex);
  for (int j = 0; j < 2 * static_cast<int>(kInterleavedWords); ++j) {
    uint8_t byte = 0;
    for (int c = 0; c < kNumInterleavedInputs; ++c)
      byte = static_cast<uint8_t>(byte | (((codes[c] >> (23 - j)) & 1u) << c));
    out[j] = byte;
  }
}

// Stop comes first so any previous thread is joined before settings and counters change; packet
// numbering, scan numbering and the ring all restart from zero, and staged_ is reassigned, so USB
// bytes kept by a previous Stop are gone.
void SimStream::Start(const SimStreamSettings& settings) {
  Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  wordsPerScan_ = WordsPerScan(settings.addresses, settings.streamType);
  inAddresses_.clear();
  outEntries_.clear();
  // Stream-out entries whose index is past kNumStreamOuts get no output slot, though WordsPerScan
  // still counts them as carrying no input words.
  for (uint16_t address : settings.addresses) {
    if (!IsStreamOutEntry(address))
      inAddresses_.push_back(address);
    else if (address < kStreamOut0 + SimStreamOut::kNumStreamOuts)
      outEntries_.push_back(static_cast<uint8_t>(address - kStreamOut0));
  }
  // Position in inAddresses_ where PushScan writes the interleaved block; later AIN-only entries
  // write nothing.
  firstAin_ = kNoAin;
  if (settings.streamType == kType17) {
    const auto it = std::find_if(inAddresses_.begin(), inAddresses_.end(), AinOnly);
    if (it != inAddresses_.end())
      firstAin_ = static_cast<std::size_t>(it - inAddresses_.begin());
  }
  commandResponse_ = settings.target == kTargetCommandResponse;
  crBurstEnded_ = false;
  // Two bytes per sample after the header: 512 samples per packet make a packet of kHeaderBytes +
  // 1024 bytes.
  packetBytes_ = kHeaderBytes + 2 * static_cast<std::size_t>(settings.samplesPerPacket);
  startTime_ = std::chrono::steady_clock::now();
  nextScan_ = 0;
  scansDue_ = 0;
  ringStart_ = ringEnd_ = 0;
  wordsPushed_ = wordsTaken_ = 0;
  recovering_ = forced_ = forcedDone_ = dummyPending_ = burstFormed_ = false;
  skippedScans_ = 0;
  recoveries_ = 0;
  packet_.assign(packetBytes_, 0);
  swapHeld_.assign(packetBytes_, 0);
  // Room for about kStagedBytes in whole packets and never fewer than kMinStagedPackets: with
  // 1040-byte packets that is max(8, 16384 / 1040 + 1) = 16 packets.
  staged_.assign(std::max(kMinStagedPackets, kStagedBytes / packetBytes_ + 1) * packetBytes_, 0);
  stagedLen_ = stagedSent_ = usbOffset_ = 0;
  packetIndex_ = packetsSent_ = 0;
  // A hold ending at start means nothing is delayed until a delay fault sets it.
  holdUntil_ = startTime_;
  silent_ = false;
  stopRequested_ = false;
  // running_ is set before the thread starts so a caller checking Running right after Start sees
  // true.
  running_ = true;
  thread_ = std::thread(&SimStream::Run, this);
}

// The ring is emptied once the thread has ended, so scans not yet formed into packets are lost.
void SimStream::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
    running_ = false;
  }
  Wake();
  if (thread_.joinable())
    thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  ringStart_ = ringEnd_ = 0;
  commandResponse_ = crBurstEnded_ = false;
  // A device whose USB stream endpoint is a FIFO keeps what it formed until the host takes it.
  if (!(settings_.keepUsbAfterStop && settings_.target == kTargetUsb))
    stagedLen_ = stagedSent_ = usbOffset_ = 0;
}

bool SimStream::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

// FormPacket writes this value as the transaction id before HandOver advances packetIndex_, so it
// is the id of the next packet to be formed.
uint16_t SimStream::NextTransactionId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint16_t>(packetIndex_ & 0xFFFF);
}

// AcquireScan notifies changed_ when recovery starts and when it ends.
bool SimStream::WaitForRecovering(bool recovering, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return recovering_ == recovering; });
}

uint64_t SimStream::Recoveries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recoveries_;
}

uint64_t SimStream::PacketsSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packetsSent_;
}

// Faults are keyed to packet and scan indices and compared with the live counters, so a fault
// whose index already went by never fires.
void SimStream::SetFaults(const FaultPlan& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

// Any older connection is closed in order first; for an Ethernet stream that also discards its
// staged bytes, so the new connection starts at a packet boundary.
void SimStream::AttachSocket(int fd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseSocketLocked(false);
    // Staged packets are whole here: closing a connection drops what it had half sent.
    socketFd_ = fd;
  }
  Wake();
}

// Closed with a reset, as when the device vanishes; the stream itself keeps running and staging.
void SimStream::DropSocket() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseSocketLocked(true);
  }
  Wake();
}

// While on, SendStaged sends nothing and Run does not wait for the socket; packets pile up in
// staged_ until it is full, then the ring fills and the device enters recovery.
void SimStream::SetOutage(bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outage_ = on;
  }
  Wake();
}

bool SimStream::HasSocket() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socketFd_ >= 0;
}

// Caller holds mutex_. USB staged bytes are kept, since they do not belong to the socket.
void SimStream::CloseSocketLocked(bool abrupt) {
  if (socketFd_ < 0)
    return;
  CloseFd(socketFd_, abrupt);
  socketFd_ = -1;
  // What was handed to the lost connection (perhaps half a packet) is gone with it.
  if (settings_.target == kTargetEthernet)
    stagedLen_ = stagedSent_ = 0;
}

// A delay fault holds USB bytes as it holds Ethernet sends.
bool SimStream::HasUsbBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_.target == kTargetUsb && stagedLen_ > stagedSent_ &&
         std::chrono::steady_clock::now() >= holdUntil_;
}

// A take never crosses a packet boundary: usbOffset_ is the position inside the current packet.
// With 1040-byte packets and max 512, takes return 512, 512 and 16, and only the third sets
// packetEnded.
std::size_t SimStream::TakeUsbBytes(uint8_t* out, std::size_t max, bool* packetEnded) {
  std::size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    *packetEnded = false;
    if (settings_.target != kTargetUsb || stagedLen_ == stagedSent_ || packetBytes_ == 0 ||
        std::chrono::steady_clock::now() < holdUntil_)
      return 0;
    n = std::min({max, stagedLen_ - stagedSent_, packetBytes_ - usbOffset_});
    std::memcpy(out, staged_.data() + stagedSent_, n);
    stagedSent_ += n;
    usbOffset_ = (usbOffset_ + n) % packetBytes_;
    *packetEnded = usbOffset_ == 0;
    // Everything taken, so the next packets are staged from the start of the buffer.
    if (stagedSent_ == stagedLen_)
      stagedSent_ = stagedLen_ = 0;
  }
  // Freed staged room may let Run form packets that were waiting for it.
  Wake();
  return n;
}

// The lock is held for all work and released only around poll, so every other method sees the
// state between turns.
void SimStream::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopRequested_) {
    const auto now = std::chrono::steady_clock::now();
    // A silenced stream also stops acquiring scans, so stream-outs stop playing too.
    if (!silent_) {
      AcquireDueScans(now);
      FormPackets(now);
      SendStaged(now);
    }
    // A finished burst's thread ends once everything went out (USB: the endpoint takes the rest).
    if (burstFormed_ && (stagedLen_ == stagedSent_ || settings_.target != kTargetEthernet || socketFd_ < 0))
      break;
    // The socket is polled for writability only when a send would really be tried; otherwise an
    // idle writable socket would make poll return at once and the loop would spin.
    const bool wantOut = settings_.target == kTargetEthernet && socketFd_ >= 0 && stagedLen_ > stagedSent_ &&
                         now >= holdUntil_ && !outage_;
    // Copied under the lock, since the socket may be replaced while the lock is released for poll.
    const int fd = socketFd_;
    const int waitMs = WaitMs(now);
    lock.unlock();
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLOUT, 0}};
    // The result is not examined: each turn re-evaluates the whole state after waking.
    poll(fds, wantOut ? 2 : 1, waitMs);
    if (fds[0].revents != 0) {
      uint64_t drained;
      ssize_t ignored = read(wakeFd_, &drained, sizeof drained);
      (void)ignored;
    }
    lock.lock();
  }
}

// Picks the earliest of kMaxWake, the end of a hold, a short stream-out batch, and the moment
// enough scans are due for the next packet; the result is never below 1 ms.
int SimStream::WaitMs(std::chrono::steady_clock::time_point now) const {
  if (silent_)
    return static_cast<int>(kMaxWake.count());
  auto next = now + kMaxWake;
  if (holdUntil_ > now)
    next = std::min(next, holdUntil_);
  const std::size_t words = (ringEnd_ - ringStart_) / 2;
  // Stream-outs play in small batches, so that a host refilling them sees its buffer drain smoothly.
  if (!outEntries_.empty())
    next = std::min(next, now + kMinWake);
  // Command-response: scans are taken in at each read; waking at kMaxWake keeps overflow current.
  if (!commandResponse_ && wordsPerScan_ > 0 && settings_.scanRate > 0.0) {
    // Words still needed for a full packet, rounded up to whole scans: 512 samples, 100 words
    // buffered and 4 words per scan give 412 missing words and 103 scans, due at (nextScan_ + 103)
    // / scanRate seconds after start.
    const std::size_t missing = words >= settings_.samplesPerPacket ? 0 : settings_.samplesPerPacket - words;
    const uint64_t scans = (missing + wordsPerScan_ - 1) / wordsPerScan_;
    const double at = static_cast<double>(nextScan_ + scans) / settings_.scanRate;
    const auto due = startTime_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(at));
    // Never earlier than kMinWake, so several scans gather per wake at high rates.
    next = std::min(next, std::max(due, now + kMinWake));
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::max<long long>(1, ms));
}

// due is the total number of scans that should exist by now, so scans missed while the thread
// slept are all made in one go: at 1000 scans/s, 12.5 ms after start, due is 12. A burst caps it
// at burstScans.
void SimStream::AcquireDueScans(std::chrono::steady_clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - startTime_).count();
  uint64_t due = static_cast<uint64_t>(std::floor(elapsed * settings_.scanRate));
  if (settings_.burstScans > 0)
    due = std::min<uint64_t>(due, settings_.burstScans);
  const uint64_t first = nextScan_;
  while (nextScan_ < due)
    AcquireScan();
  // The release store lets a reader that sees outputsPending_ also see the played values; changed_
  // is notified only when someone waits for a stream-out.
  if (nextScan_ != first && !outEntries_.empty()) {
    outputsPending_.store(true, std::memory_order_release);
    if (outWaiters_ > 0)
      changed_.notify_all();
  }
}

// Used by the stream-out calls, which hold mutex_, so scans due before a change play with the old
// state.
void SimStream::CatchUp() {
  if (running_ && !silent_)
    AcquireDueScans(std::chrono::steady_clock::now());
}

// The checks run in a fixed order: outputs play, then the forced recovery window, then leaving
// recovery, then overflow, and only then is the scan stored.
void SimStream::AcquireScan() {
  // Outputs keep their pace whatever happens to the input side (recovery included).
  for (uint8_t out : outEntries_)
    outs_[out].Play();
  const uint64_t scan = nextScan_++;
  const std::size_t scanBytes = 2 * wordsPerScan_;
  const std::size_t freeBytes = bufferBytes_ - (ringEnd_ - ringStart_);
  // A forced recovery skips scans [forcedAt, forcedAt + count), with count at least 1: at 100 with
  // 3 skipped scans, scans 100 to 102 are skipped and 103 becomes the dummy scan.
  const int64_t forcedAt = faults_.streamRecoveryAtScan;
  const uint64_t forcedCount = static_cast<uint64_t>(std::max<int64_t>(1, faults_.streamRecoverySkippedScans));
  if (!forcedDone_ && forcedAt >= 0 && scan >= static_cast<uint64_t>(forcedAt) &&
      scan < static_cast<uint64_t>(forcedAt) + forcedCount) {
    // The count restarts only when recovery is entered fresh; a forced window inside an overflow
    // recovery adds to its count.
    if (!recovering_)
      skippedScans_ = 0;
    recovering_ = forced_ = true;
    ++skippedScans_;
    return;
  }
  if (recovering_) {
    // The device leaves recovery once its buffer has drained to half (a forced recovery at once)
    // and the previous dummy scan went out. The dummy scan takes this scan's place, so that the
    // host's skipped + 1 placeholder scans keep its data aligned with time.
    const bool mayEnd = forced_ || freeBytes >= bufferBytes_ / 2;
    // The dummy also needs a whole scan of room, and a second dummy waits until the first has been
    // reported in a packet or frame.
    if (!mayEnd || freeBytes < scanBytes || dummyPending_) {
      ++skippedScans_;
      return;
    }
    PushDummyScan();
    recovering_ = false;
    recoveries_++;
    changed_.notify_all();
    if (forced_)
      forcedDone_ = true;
    forced_ = false;
    return;
  }
  // Overflow: this scan is the first one skipped.
  if (freeBytes < scanBytes) {
    recovering_ = true;
    forced_ = false;
    skippedScans_ = 1;
    changed_.notify_all();
    return;
  }
  PushScan(scan);
}

// The ring is a linear buffer read from ringStart_ and written at ringEnd_; compaction moves the
// unread bytes to the front.
void SimStream::CompactRing() {
  if (ringStart_ == 0)
    return;
  std::memmove(ring_.data(), ring_.data() + ringStart_, ringEnd_ - ringStart_);
  ringEnd_ -= ringStart_;
  ringStart_ = 0;
}

// Ensures one scan of contiguous room past ringEnd_; callers have checked that the ring has that
// much free, so compaction always makes it fit.
uint8_t* SimStream::RingRoom() {
  if (ringEnd_ + 2 * wordsPerScan_ > ring_.size())
    CompactRing();
  return ring_.data() + ringEnd_;
}

// Each word depends only on the address and the scan index; in type 17 the interleaved block takes
// the place of the first AIN-only address.
void SimStream::PushScan(uint64_t scanIndex) {
  uint8_t* p = RingRoom();
  const bool type17 = settings_.streamType == kType17;
  for (std::size_t i = 0; i < inAddresses_.size(); ++i) {
    const uint16_t address = inAddresses_[i];
    if (type17 && AinOnly(address)) {
      if (i == firstAin_) {
        Interleave(scanIndex, p);
        p += 2 * kInterleavedWords;
      }
      continue;
    }
    SimBytes::Put16(p, StreamSignal::Code(address, scanIndex));
    p += 2;
  }
  ringEnd_ += 2 * wordsPerScan_;
  wordsPushed_ += wordsPerScan_;
}

// The dummy scan is all 0xFF words; dummyWord_ is its position counted in words over the whole
// stream, which FormPacket and ReadCommandResponse compare against wordsTaken_.
void SimStream::PushDummyScan() {
  std::memset(RingRoom(), 0xFF, 2 * wordsPerScan_);
  dummyPending_ = true;
  dummyWord_ = wordsPushed_;
  dummySkipped_ = skippedScans_;
  ringEnd_ += 2 * wordsPerScan_;
  wordsPushed_ += wordsPerScan_;
}

// Compacts only when the next packet does not fit and some bytes were already sent; returns
// whether a whole packet fits.
bool SimStream::StagedRoom() {
  if (stagedSent_ == stagedLen_) {
    stagedSent_ = stagedLen_ = 0;
  } else if (stagedLen_ + packetBytes_ > staged_.size() && stagedSent_ > 0) {
    std::memmove(staged_.data(), staged_.data() + stagedSent_, stagedLen_ - stagedSent_);
    stagedLen_ -= stagedSent_;
    stagedSent_ = 0;
  }
  return stagedLen_ + packetBytes_ <= staged_.size();
}

// Command-response streams never form packets here: ReadCommandResponse takes words straight from
// the ring.
void SimStream::FormPackets(std::chrono::steady_clock::time_point now) {
  const uint64_t spp = settings_.samplesPerPacket;
  if (wordsPerScan_ == 0 && !commandResponse_) {
    // An out-only stream sends no packets; a burst of it ends with its last scan.
    if (settings_.burstScans > 0 && nextScan_ >= settings_.burstScans && !burstFormed_) {
      burstFormed_ = true;
      running_ = false;
    }
    return;
  }
  // Forms as many packets as the buffered words and the staged room allow.
  while (!commandResponse_ && !silent_ && !burstFormed_ && StagedRoom()) {
    const std::size_t words = (ringEnd_ - ringStart_) / 2;
    // The last packet of a burst may be partial; FormPacket pads it with 0xFF.
    const bool lastOfBurst = settings_.burstScans > 0 && nextScan_ >= settings_.burstScans && words <= spp;
    if (words < spp && !lastOfBurst)
      return;
    // From this packet on nothing is formed or acquired; the stream stays silent until the next
    // Start.
    if (static_cast<int64_t>(packetIndex_) == faults_.streamSilentFromPacket) {
      silent_ = true;
      return;
    }
    FormPacket(lastOfBurst);
    HandOver(now);
    if (lastOfBurst) {
      burstFormed_ = true;
      running_ = false;
    }
  }
}

// Copies up to one packet of words from the ring, then writes a 16-byte header in front of them.
void SimStream::FormPacket(bool lastOfBurst) {
  const std::size_t spp = settings_.samplesPerPacket;
  const std::size_t n = std::min(spp, (ringEnd_ - ringStart_) / 2);
  uint8_t* p = packet_.data();
  std::memcpy(p + kHeaderBytes, ring_.data() + ringStart_, 2 * n);
  std::memset(p + kHeaderBytes + 2 * n, 0xFF, 2 * (spp - n));
  const uint64_t first = wordsTaken_;
  const uint64_t end = first + n;
  ringStart_ += 2 * n;
  wordsTaken_ = end;
  if (ringStart_ == ringEnd_)
    ringStart_ = ringEnd_ = 0;

  // Status precedence: burst complete, then recovered for the packet holding the dummy scan's
  // first word, then recovering, then the packets just before a planned forced recovery.
  uint16_t status = 0;
  uint16_t additional = 0;
  const int64_t forcedAt = faults_.streamRecoveryAtScan;
  if (lastOfBurst) {
    status = kStatusBurstComplete;
  } else if (dummyPending_ && dummyWord_ >= first && dummyWord_ < end) {
    status = kStatusRecovered;
    additional = static_cast<uint16_t>(std::min<uint64_t>(dummySkipped_, 0xFFFF));
    dummyPending_ = false;
  } else if (recovering_ || dummyPending_) {
    status = kStatusRecovering;
  } else if (!forcedDone_ && forcedAt >= 0 && nextScan_ <= static_cast<uint64_t>(forcedAt)) {
    // Where the forced dummy scan will be: the packets just before it report recovery already.
    const uint64_t dummyAt = wordsPushed_ + (static_cast<uint64_t>(forcedAt) - nextScan_) * wordsPerScan_;
    if (end <= dummyAt && end + kForcedRecoveryPackets * spp > dummyAt)
      status = kStatusRecovering;
  }
  // A planned error status overrides whatever status was chosen.
  const int64_t k = static_cast<int64_t>(packetIndex_);
  if (k == faults_.streamErrorPacket)
    status = faults_.streamErrorStatus;

  uint16_t protocol = 1;
  // The length counts the bytes after the first six, as the Modbus length field does.
  uint16_t length = static_cast<uint16_t>(packetBytes_ - 6);
  uint8_t function = kFunction;
  uint8_t type = settings_.streamType;
  if (k == faults_.streamBadHeaderPacket) {
    switch (faults_.streamBadHeader) {
      case FaultPlan::StreamHeaderFault::kProtocolId:
        protocol = 0;
        break;
      case FaultPlan::StreamHeaderFault::kFunction:
        function = kBadFunction;
        break;
      case FaultPlan::StreamHeaderFault::kLength:
        length = static_cast<uint16_t>(length + 2);
        break;
      case FaultPlan::StreamHeaderFault::kStreamType:
        type = static_cast<uint8_t>(type ^ 1);
        break;
    }
  }
  // Type 16 counts the bytes left in the device; type 17 whole scans in units of 16, and in the packet
  // that ends a recovery the word at which the dummy scan starts.
  std::size_t backlog = ringEnd_ - ringStart_;
  if (settings_.streamType == kType17) {
    // In the recovered packet the backlog is the dummy's word offset inside this packet; otherwise
    // 8000 bytes left with 4 words per scan give 1000 scans, reported as 1000 / 16 = 62.
    backlog = status == kStatusRecovered ? static_cast<std::size_t>(dummyWord_ - first)
                                         : backlog / 2 / wordsPerScan_ / kBacklogScanUnit;
  }
  backlog = std::min<std::size_t>(backlog, 0xFFFF);
  SimBytes::Put16(p, static_cast<uint16_t>(packetIndex_ & 0xFFFF));
  SimBytes::Put16(p + 2, protocol);
  SimBytes::Put16(p + 4, length);
  p[6] = 1;
  p[7] = function;
  p[8] = type;
  p[9] = 0;
  SimBytes::Put16(p + 10, static_cast<uint16_t>(backlog));
  SimBytes::Put16(p + 12, status);
  SimBytes::Put16(p + 14, additional);
}

// The index advances even for a dropped or held packet, so the host sees a gap or a swap in
// transaction ids.
void SimStream::HandOver(std::chrono::steady_clock::time_point now) {
  const int64_t k = static_cast<int64_t>(packetIndex_++);
  // Earlier packets are flushed first, then the connection is reset; for Ethernet this discards
  // what could not be sent.
  if (k == faults_.streamResetAtPacket) {
    SendStaged(now);
    CloseSocketLocked(true);
  }
  if (k == faults_.streamDropPacket)
    return;
  // Packets before this one are sent first; this one and all later ones wait until the hold ends.
  if (k == faults_.streamDelayPacket && faults_.streamDelayMs > 0) {
    SendStaged(now);
    holdUntil_ = now + std::chrono::milliseconds(faults_.streamDelayMs);
  }
  if (k == faults_.streamSwapPacket) {
    std::memcpy(swapHeld_.data(), packet_.data(), packetBytes_);
    return;
  }
  Stage(packet_.data());
  // The held packet goes out right after the next one; if no packet fits, the held one is never
  // staged.
  if (faults_.streamSwapPacket >= 0 && k == faults_.streamSwapPacket + 1 && StagedRoom())
    Stage(swapHeld_.data());
}

// Callers check StagedRoom first. packetsSent_ counts staged packets, whether or not they ever
// reach the host.
void SimStream::Stage(const uint8_t* packet) {
  // With no stream connection a device's packets wait: its buffer fills and it goes into recovery.
  std::memcpy(staged_.data() + stagedLen_, packet, packetBytes_);
  stagedLen_ += packetBytes_;
  ++packetsSent_;
}

void SimStream::SendStaged(std::chrono::steady_clock::time_point now) {
  if (settings_.target != kTargetEthernet || socketFd_ < 0 || now < holdUntil_ || outage_)
    return;
  // A partial send leaves stagedSent_ inside a packet; the rest goes out on a later turn.
  while (stagedLen_ > stagedSent_) {
    const ssize_t n =
        send(socketFd_, staged_.data() + stagedSent_, stagedLen_ - stagedSent_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      stagedSent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      return;
    // The host closed the stream connection; the device keeps streaming into its buffer.
    CloseSocketLocked(false);
    return;
  }
  stagedLen_ = stagedSent_ = 0;
}

}  // namespace zelsim

namespace zelsim {

// Fills out with kCrHeaderWords header words and up to n data words; out must hold 2 *
// (kCrHeaderWords + n) bytes, and words not taken stay zero.
bool SimStream::ReadCommandResponse(std::size_t n, uint8_t* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!commandResponse_)
    return false;
  uint16_t status = 0;
  uint16_t additional = 0;
  std::size_t take = 0;
  // Once the burst has ended, every later read returns burst complete with no data.
  if (crBurstEnded_) {
    status = kStatusBurstComplete;
  } else {
    AcquireDueScans(std::chrono::steady_clock::now());
    take = std::min(n, (ringEnd_ - ringStart_) / 2);
    // A dummy at the head of the data makes this frame the one that ends recovery.
    if (dummyPending_ && dummyWord_ == wordsTaken_) {
      status = kStatusRecovered;
      additional = static_cast<uint16_t>(std::min<uint64_t>(dummySkipped_, 0xFFFF));
      dummyPending_ = false;
    } else if (dummyPending_) {
      // The frame that ends a recovery starts with its dummy scan.
      take = std::min<std::size_t>(take, static_cast<std::size_t>(dummyWord_ - wordsTaken_));
      status = kStatusRecovering;
    } else if (recovering_) {
      status = kStatusRecovering;
    }
  }
  std::memset(out, 0, 2 * (kCrHeaderWords + n));
  std::memcpy(out + 2 * kCrHeaderWords, ring_.data() + ringStart_, 2 * take);
  ringStart_ += 2 * take;
  wordsTaken_ += take;
  if (ringStart_ == ringEnd_)
    ringStart_ = ringEnd_ = 0;
  // The burst ends once all its scans were acquired and the ring is empty; that frame reports
  // burst complete instead of any recovery status.
  if (!crBurstEnded_ && settings_.burstScans > 0 && nextScan_ >= settings_.burstScans && ringStart_ == ringEnd_) {
    status = kStatusBurstComplete;
    additional = 0;
    crBurstEnded_ = burstFormed_ = true;
    running_ = false;
  }
  std::size_t count = take;
  // A positive count corrupts that many frames; a negative one corrupts every frame. The bad count
  // is n + 1, one more than the frame can carry.
  if (faults_.streamCrBadCountFrames != 0) {
    if (faults_.streamCrBadCountFrames > 0)
      --faults_.streamCrBadCountFrames;
    count = n + 1;
  }
  SimBytes::Put16(out, static_cast<uint16_t>(count));
  // Backlog here is the bytes left in the ring, capped at 0xFFFF.
  SimBytes::Put16(out + 2, static_cast<uint16_t>(std::min<std::size_t>(ringEnd_ - ringStart_, 0xFFFF)));
  SimBytes::Put16(out + 4, status);
  SimBytes::Put16(out + 6, additional);
  return true;
}

}  // namespace zelsim

namespace zelsim {

// The index is checked before locking; catching up first makes the scans already due play with the
// stream-out's previous state.
void SimStream::EnableStreamOut(int index, uint32_t bufferBytes, uint16_t target, uint8_t targetWords) {
  if (!ValidOut(index))
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUp();
  outs_[index].Enable(bufferBytes, target, targetWords);
}

void SimStream::DisableStreamOut(int index) {
  if (!ValidOut(index))
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUp();
  outs_[index].Disable();
}

bool SimStream::StreamOutEnabled(int index) const {
  if (!ValidOut(index))
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return outs_[index].Enabled();
}

uint16_t SimStream::WriteStreamOut(int index, SimStreamOut::ValueType type, const uint8_t* data, std::size_t n) {
  if (!ValidOut(index))
    return kDevErrAddressNotMapped;
  std::lock_guard<std::mutex> lock(mutex_);
  // The scans due before these values arrived play what was there before them.
  CatchUp();
  return outs_[index].Append(type, data, n);
}

// No catch-up here, since this method is const.
uint16_t SimStream::StreamOutLoopError(int index, uint32_t loopValues) const {
  if (!ValidOut(index))
    return kDevErrAddressNotMapped;
  std::lock_guard<std::mutex> lock(mutex_);
  return outs_[index].LoopError(loopValues);
}

void SimStream::SetStreamOutLoop(int index, uint32_t loopValues) {
  if (!ValidOut(index))
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUp();
  outs_[index].SetLoop(loopValues);
}

// Catches up first, so the free space reflects the scans played by now.
uint32_t SimStream::StreamOutFreeValues(int index) {
  if (!ValidOut(index))
    return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUp();
  return outs_[index].FreeValues();
}

// The outputs that had a value are packed at the front of out; the return value is how many.
int SimStream::TakeStreamOutOutputs(std::array<SimStreamOut::Output, SimStreamOut::kNumStreamOuts>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUp();
  // Cleared under the lock that sets it, so a value played after this take raises it again.
  outputsPending_.store(false, std::memory_order_relaxed);
  int n = 0;
  for (SimStreamOut& o : outs_) {
    if (o.TakeOutput(&out[static_cast<std::size_t>(n)]))
      ++n;
  }
  return n;
}

std::vector<double> SimStream::StreamOutPlayed(int index) const {
  if (!ValidOut(index))
    return {};
  std::lock_guard<std::mutex> lock(mutex_);
  return outs_[index].Played();
}

uint64_t SimStream::StreamOutPlayedCount(int index) const {
  if (!ValidOut(index))
    return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return outs_[index].PlayedCount();
}

uint64_t SimStream::StreamOutUnderruns(int index) const {
  if (!ValidOut(index))
    return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return outs_[index].Underruns();
}

std::size_t SimStream::StreamOutWaiting(int index) const {
  if (!ValidOut(index))
    return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return outs_[index].Waiting();
}

bool SimStream::WaitForStreamOutPlayed(int index, std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitForStreamOut(
      index, timeout, [](const SimStreamOut& o, uint64_t n) { return o.PlayedCount() >= n; }, count);
}

bool SimStream::WaitForStreamOutUnderruns(int index, uint64_t count, std::chrono::milliseconds timeout) const {
  return WaitForStreamOut(
      index, timeout, [](const SimStreamOut& o, uint64_t n) { return o.Underruns() >= n; }, count);
}

// outWaiters_ makes AcquireDueScans notify changed_ only while someone waits; the condition is
// checked under mutex_ after each notification and at the timeout.
bool SimStream::WaitForStreamOut(int index, std::chrono::milliseconds timeout,
                                 bool (*reached)(const SimStreamOut&, uint64_t), uint64_t count) const {
  if (!ValidOut(index))
    return false;
  std::unique_lock<std::mutex> lock(mutex_);
  ++outWaiters_;
  const bool done = changed_.wait_for(lock, timeout, [&] { return reached(outs_[index], count); });
  --outWaiters_;
  return done;
}

}  // namespace zelsim
