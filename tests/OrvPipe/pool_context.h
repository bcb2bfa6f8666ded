#pragma once
// A pipeline context of the pool for one test, returned at its end.
#include "orvpipe.h"

namespace orvtest {

class Context {
public:
    Context() : ctx_(ppl_init()) {}
    ~Context() { ppl_free(ctx_); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    ppl_context *operator->() const { return ctx_; }
    operator ppl_context *() const { return ctx_; }

private:
    ppl_context *ctx_;
};

} // namespace orvtest
