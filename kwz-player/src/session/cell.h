#pragma once
// A value shared by several owners on one thread, with its borrows checked at run time: any
// number of readers or one writer at a time. A borrow that breaks the rule is a broken
// invariant and stops the program.
#include <cstdint>
#include <memory>
#include <utility>

#include "kwz-core/src/fatal.h"

namespace kwz::player {

template <typename T>
class SharedCell {
public:
    template <typename... Args>
    explicit SharedCell(Args&&... args) : value_(std::forward<Args>(args)...) {}
    SharedCell(const SharedCell&) = delete;
    SharedCell& operator=(const SharedCell&) = delete;

    class Ref {
    public:
        explicit Ref(const SharedCell& cell) : cell_(&cell) {
            if (cell.borrows_ < 0) core::fatal("shared state already borrowed for writing");
            ++cell.borrows_;
        }
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        ~Ref() { --cell_->borrows_; }
        const T& operator*() const { return cell_->value_; }
        const T* operator->() const { return &cell_->value_; }

    private:
        const SharedCell* cell_;
    };

    class RefMut {
    public:
        explicit RefMut(SharedCell& cell) : cell_(&cell) {
            if (cell.borrows_ != 0) core::fatal("shared state already borrowed");
            cell.borrows_ = -1;
        }
        RefMut(const RefMut&) = delete;
        RefMut& operator=(const RefMut&) = delete;
        ~RefMut() { cell_->borrows_ = 0; }
        T& operator*() const { return cell_->value_; }
        T* operator->() const { return &cell_->value_; }

    private:
        SharedCell* cell_;
    };

    Ref borrow() const { return Ref(*this); }
    RefMut borrow_mut() { return RefMut(*this); }

private:
    T value_;
    mutable int32_t borrows_ = 0;  // readers, or -1 while a writer holds it
};

// A counted handle to a cell; the last handle frees the value.
template <typename T>
using Shared = std::shared_ptr<SharedCell<T>>;

template <typename T>
Shared<T> make_shared_cell() {
    return std::make_shared<SharedCell<T>>();
}

}  // namespace kwz::player
