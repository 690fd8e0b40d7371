#pragma once
// The job that makes the output copy of a picture whose decode has ended, for the
// frame-parallel decoders. However it ends, run or dropped unrun, the slot becomes ready, so
// output never waits on it for ever.
#include <memory>
#include <utility>

#include "kwz-par/src/job_count.h"

namespace kwz::par {

// Frame::make_output(const Order&, Slot&) makes the copy and marks the slot ready; Slot has an
// atomic `ready`.
template <class Frame, class Order, class Slot>
class OutputJob {
public:
    OutputJob(std::shared_ptr<Frame> frame, Order order, std::shared_ptr<Slot> slot, JobCount& count)
        : frame_(std::move(frame)), order_(std::move(order)), slot_(std::move(slot)), count_(&count) {}
    OutputJob(OutputJob&& other) noexcept
        : frame_(std::move(other.frame_)),
          order_(std::move(other.order_)),
          slot_(std::exchange(other.slot_, nullptr)),
          count_(other.count_) {}
    OutputJob& operator=(OutputJob&&) = delete;
    ~OutputJob() { end(); }

    void operator()() {
        frame_->make_output(order_, *slot_);
        end();
    }

private:
    void end() {
        if (!slot_) return;
        slot_->ready.store(true);
        slot_ = nullptr;
        frame_ = nullptr;
        count_->done();
    }

    std::shared_ptr<Frame> frame_;
    Order order_;
    std::shared_ptr<Slot> slot_;  // null once ended
    JobCount* count_;
};

}  // namespace kwz::par
