// The two channels of the import host: the request channel of an attempt
// (bounded, many senders, one receiver on the attempt's host thread) and the
// one-shot reply channel of one host call (one sender in the job, one
// receiver in the caller).
//
// Request channel: senders only ever try to send and never wait; a full
// channel or one whose receiver is gone refuses the item, which is dropped.
// The receiver blocks until an item arrives or the last sender is gone.
// Items are taken in the order they were sent. When the receiver is dropped,
// the items still queued are dropped with it.
//
// Reply channel: holds one message; the send never waits. A receiver learns
// whether the sender was dropped without sending.
//
// Both are safe from any thread; no lock is held while a caller waits except
// the channel's own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tovren::import_host {

enum class TrySend : std::uint8_t { Sent, Full, Disconnected };

namespace detail {
template <class Item>
struct RequestQueue {
  explicit RequestQueue(std::size_t room) : capacity(room) {}
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Item> items;
  const std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class Item>
class RequestSender {
 public:
  RequestSender() = default;
  explicit RequestSender(std::shared_ptr<detail::RequestQueue<Item>> queue) : queue_(std::move(queue)) {
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
  }
  RequestSender(const RequestSender& other) : RequestSender(other.queue_) {}
  RequestSender(RequestSender&& other) noexcept : queue_(std::move(other.queue_)) {}
  RequestSender& operator=(const RequestSender&) = delete;
  RequestSender& operator=(RequestSender&&) = delete;
  ~RequestSender() {
    if (!queue_) return;
    {
      std::lock_guard lock(queue_->mutex);
      --queue_->senders;
    }
    queue_->wake.notify_all();
  }

  // Never waits. On Full or Disconnected the item is dropped, after the
  // channel's lock is given back.
  TrySend try_send(Item item) const {
    if (!queue_) return TrySend::Disconnected;
    TrySend answer = TrySend::Sent;
    {
      std::lock_guard lock(queue_->mutex);
      if (!queue_->receiver_alive) {
        answer = TrySend::Disconnected;
      } else if (queue_->items.size() >= queue_->capacity) {
        answer = TrySend::Full;
      } else {
        queue_->items.push_back(std::move(item));
      }
    }
    if (answer == TrySend::Sent) queue_->wake.notify_one();
    return answer;
  }

 private:
  std::shared_ptr<detail::RequestQueue<Item>> queue_;
};

template <class Item>
class RequestReceiver {
 public:
  explicit RequestReceiver(std::shared_ptr<detail::RequestQueue<Item>> queue) : queue_(std::move(queue)) {}
  RequestReceiver(RequestReceiver&&) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&&) = delete;
  RequestReceiver(const RequestReceiver&) = delete;
  RequestReceiver& operator=(const RequestReceiver&) = delete;
  ~RequestReceiver() { close(); }

  // The next item; none once every sender is gone and nothing is queued.
  std::optional<Item> receive() {
    std::unique_lock lock(queue_->mutex);
    queue_->wake.wait(lock, [&] { return !queue_->items.empty() || queue_->senders == 0; });
    if (queue_->items.empty()) return std::nullopt;
    Item item = std::move(queue_->items.front());
    queue_->items.pop_front();
    return item;
  }

  // The next item if one is queued; never waits.
  std::optional<Item> try_receive() {
    std::lock_guard lock(queue_->mutex);
    if (queue_->items.empty()) return std::nullopt;
    Item item = std::move(queue_->items.front());
    queue_->items.pop_front();
    return item;
  }

  // Refuses every later send and drops what is queued.
  void close() {
    if (!queue_) return;
    std::deque<Item> dropped;
    {
      std::lock_guard lock(queue_->mutex);
      queue_->receiver_alive = false;
      dropped.swap(queue_->items);
    }
  }

 private:
  std::shared_ptr<detail::RequestQueue<Item>> queue_;
};

template <class Item>
struct RequestChannel {
  RequestSender<Item> sender;
  RequestReceiver<Item> receiver;
};

template <class Item>
RequestChannel<Item> make_request_channel(std::size_t room) {
  auto queue = std::make_shared<detail::RequestQueue<Item>>(room);
  return RequestChannel<Item>{RequestSender<Item>(queue), RequestReceiver<Item>(queue)};
}

// ---- One reply ---------------------------------------------------------------

namespace detail {
template <class Message>
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Message> message;
  bool sender_gone = false;
};
}  // namespace detail

template <class Message>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ReplySlot<Message>> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&& other) noexcept : slot_(std::move(other.slot_)) {}
  ReplySender& operator=(ReplySender&&) = delete;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { drop(); }

  // Sends the one message and gives the sender up; a second send and a send
  // after the receiver is gone are dropped.
  void send(Message message) {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      if (!slot_->message) slot_->message.emplace(std::move(message));
    }
    drop();
  }

 private:
  void drop() {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->sender_gone = true;
    }
    slot_->wake.notify_all();
    slot_.reset();
  }
  std::shared_ptr<detail::ReplySlot<Message>> slot_;
};

template <class Message>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot<Message>> slot) : slot_(std::move(slot)) {}
  // Waits without a time limit; none when the sender was dropped without a
  // message.
  std::optional<Message> receive() {
    std::unique_lock lock(slot_->mutex);
    slot_->wake.wait(lock, [&] { return slot_->message.has_value() || slot_->sender_gone; });
    if (!slot_->message) return std::nullopt;
    std::optional<Message> out = std::move(slot_->message);
    slot_->message.reset();
    return out;
  }

 private:
  std::shared_ptr<detail::ReplySlot<Message>> slot_;
};

template <class Message>
struct ReplyChannel {
  ReplySender<Message> sender;
  ReplyReceiver<Message> receiver;
};

template <class Message>
ReplyChannel<Message> make_reply_channel() {
  auto slot = std::make_shared<detail::ReplySlot<Message>>();
  return ReplyChannel<Message>{ReplySender<Message>(slot), ReplyReceiver<Message>(slot)};
}

}  // namespace tovren::import_host
