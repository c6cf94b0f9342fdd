#pragma once
// A background task owned by a handle: dropping the handle cancels the task and waits until it
// has ended, so nothing it uses is touched afterwards. Drop handles outside the runtime's own
// threads. Heavy (Asio): include only in .cpp files.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <future>
#include <memory>

namespace qb::obs {

class OwnedTask {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  OwnedTask(Strand strand, std::function<boost::asio::awaitable<void>()> body) : strand_(strand) {
    namespace asio = boost::asio;
    auto done = done_;
    asio::co_spawn(strand_, std::move(body),
                   asio::bind_cancellation_slot(stop_->slot(), [done](std::exception_ptr) { done->set_value(); }));
  }
  ~OwnedTask() {
    boost::asio::post(strand_, [stop = stop_] { stop->emit(boost::asio::cancellation_type::all); });
    done_->get_future().wait();
  }
  OwnedTask(const OwnedTask&) = delete;
  OwnedTask& operator=(const OwnedTask&) = delete;

 private:
  Strand strand_;
  std::shared_ptr<boost::asio::cancellation_signal> stop_ = std::make_shared<boost::asio::cancellation_signal>();
  std::shared_ptr<std::promise<void>> done_ = std::make_shared<std::promise<void>>();
};

}  // namespace qb::obs
