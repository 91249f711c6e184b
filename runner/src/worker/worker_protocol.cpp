// The worker protocol's encoding and its reader. A message is its length, its kind and its
// fields; the reader takes bytes as the pipe gives them and refuses a message that cannot be one.
//
// Parts: the encoder and decoder of fields; a test's outcome and completion; the messages each
// side sends (encode_*); MessageReader, which fills from a pipe and cuts whole messages out.

#include "worker/worker_protocol.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "base/overloaded.h"

namespace runner::worker {
namespace {

// Turns messages into length-prefixed bytes and back, with one field order kept by hand on both
// sides. The encode_* functions push fields through Encoder, which reserves the length first and
// fills it in last. On the other end, fill() appends whatever a read gives to a buffer and next()
// cuts one message off the front and decodes it through Decoder. Callers take messages with next()
// until it gives none before calling fill() again. Decoding faults are gathered in Decoder and
// checked once per message, and one bad message stops the reader for good.
class Encoder {
  public:
    // Four zero bytes hold the length's place until done() knows it; the kind follows at offset 4,
    // so next() can read it before any field.
    explicit Encoder(Kind kind) { bytes_.append(4, '\0').push_back(static_cast<char>(kind)); }
    // Writes the value's own bytes, so the width on the wire is that of T. Where T is deduced from
    // a struct's field, changing that field's type changes the layout, and the matching
    // number<...>() in the decoder must change too.
    template <typename T>
    void number(T value) {
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // The size goes first, as 64 bits, so the bytes may hold anything, zero bytes included.
    void text(std::string_view value) {
        number<std::uint64_t>(value.size());
        bytes_.append(value);
    }
    // The length leaves out its own four bytes but counts the kind: a message with one 64-bit tag
    // has length 1 + 8 = 9 and takes 13 bytes in all. The buffer is moved out, so an Encoder makes
    // one message.
    std::string done() {
        const auto length = static_cast<std::uint32_t>(bytes_.size() - 4);
        std::memcpy(bytes_.data(), &length, 4);
        return std::move(bytes_);
    }

  private:
    std::string bytes_;
};

// Reads fields off the front of one message. It doesn't own the bytes, so the buffer under the
// view must stay unchanged while it is in use. Failed reads give zero or empty values and are
// remembered, so callers read every field without checks and ask fault() at the end.
class Decoder {
  public:
    explicit Decoder(std::string_view bytes) : bytes_(bytes) {}
    template <typename T>
    T number() {
        T value{};
        if (bytes_.size() >= sizeof value) {
            std::memcpy(&value, bytes_.data(), sizeof value);
            bytes_.remove_prefix(sizeof value);
        } else {
            overran_ = true;
        }
        return value;
    }
    std::string text() {
        const auto size = number<std::uint64_t>();
        // Compared as 64 bits before any narrowing or copy, so a false size can't cause a huge
        // allocation. If the size itself was cut short it reads as 0, and overran_ is already set.
        if (size > bytes_.size()) {
            overran_ = true;
            return {};
        }
        const std::string value(bytes_.substr(0, static_cast<std::size_t>(size)));
        bytes_.remove_prefix(static_cast<std::size_t>(size));
        return value;
    }
    // Marks the message as none this program sends, for the reason given.
    void refuse(std::string why) {
        // The first reason is kept, as later ones may only follow from it.
        if (refused_.empty()) {
            refused_ = std::move(why);
        }
    }
    // Why the fields read so far are not the whole message; empty when they are.
    std::string fault() const {
        // A refusal comes before the other checks because it often causes them: an outcome of
        // unknown kind leaves its fields unread, and the byte count left over would hide the real
        // reason.
        if (!refused_.empty()) {
            return refused_;
        }
        if (overran_) {
            return "its fields run past its end";
        }
        if (!bytes_.empty()) {
            return std::to_string(bytes_.size()) + " bytes are left after its fields";
        }
        return {};
    }

  private:
    std::string_view bytes_;
    bool overran_ = false;
    std::string refused_;
};

// The first byte is the alternative's position in the TestOutcome variant, and decode_outcome()
// switches on the same numbers. Reordering or adding alternatives there needs the same change in
// its cases.
void encode_outcome(Encoder& out, const TestOutcome& outcome) {
    out.number<std::uint8_t>(static_cast<std::uint8_t>(outcome.index()));
    std::visit(Overloaded{
                   [](const outcome::Passed&) {},
                   [](const outcome::Failed&) {},
                   [&](const outcome::FailedWithMessage& failed) {
                       out.text(failed.message);
                       out.number<std::uint8_t>(static_cast<std::uint8_t>(failed.cause));
                   },
                   [&](const outcome::Ignored& ignored) {
                       // The flag keeps "no reason" apart from an empty reason; the text is
                       // written either way so that the fields are the same in both cases.
                       out.number<std::uint8_t>(ignored.skip_reason ? 1 : 0);
                       out.text(ignored.skip_reason.value_or(""));
                   },
                   [&](const outcome::BenchResult& bench) {
                       out.number(bench.summary.median_ns_per_iter);
                       out.number(bench.summary.deviation_ns_per_iter);
                       out.number<std::uint8_t>(bench.summary.mib_per_second ? 1 : 0);
                       out.number(bench.summary.mib_per_second.value_or(0.0));
                   },
                   [](const outcome::FailedCriticalTime&) {},
               },
               outcome);
}

TestOutcome decode_outcome(Decoder& in) {
    switch (in.number<std::uint8_t>()) {
        case 1:
            return outcome::Failed{};
        case 2: {
            outcome::FailedWithMessage failed;
            failed.message = in.text();
            const auto cause = in.number<std::uint8_t>();
            // Checked against the highest cause accepted; a cause added above it would be refused
            // until this bound is raised. Reading goes on after a refusal, but next() then
            // discards the whole message.
            if (cause > static_cast<std::uint8_t>(outcome::FailedWithMessage::Cause::interrupted)) {
                in.refuse("its failure has an unknown cause " + std::to_string(cause));
            }
            failed.cause = static_cast<outcome::FailedWithMessage::Cause>(cause);
            return failed;
        }
        case 3: {
            outcome::Ignored ignored;
            const bool has_reason = in.number<std::uint8_t>() != 0;
            std::string reason = in.text();
            if (has_reason) {
                ignored.skip_reason = std::move(reason);
            }
            return ignored;
        }
        case 4: {
            outcome::BenchResult bench;
            bench.summary.median_ns_per_iter = in.number<double>();
            bench.summary.deviation_ns_per_iter = in.number<double>();
            const bool has_rate = in.number<std::uint8_t>() != 0;
            const double rate = in.number<double>();
            if (has_rate) {
                bench.summary.mib_per_second = rate;
            }
            return bench;
        }
        case 5:
            return outcome::FailedCriticalTime{};
        // A byte missing from a short message also reads as 0 and lands here, but overran_ is set
        // by then, so next() never hands out that false pass.
        case 0:
            return outcome::Passed{};
        default:
            in.refuse("its outcome is of an unknown kind");
            return outcome::Passed{};
    }
}

// The length a message says it has, refused when no message this program sends can have it.
bool length_refused(std::uint32_t length, std::uint32_t longest, std::string& cause) {
    // The length is judged without its four prefix bytes. `cause` must be empty on entry, since
    // the result is simply whether it has text afterwards.
    if (length == 0) {
        cause = "a message of length 0, which has no room for its kind";
    } else if (length > longest) {
        cause = "a message of " + std::to_string(length) + " bytes, past the longest taken (" +
                std::to_string(longest) + ")";
    }
    return !cause.empty();
}

}  // namespace

std::string worker_setting(long runner_pid, std::size_t slots, std::string_view key) {
    return std::to_string(runner_pid) + "," + std::to_string(slots) + "," + std::string(key);
}

std::string encode_start(const Start& start) {
    Encoder out(Kind::start);
    out.number(start.id);
    out.number(start.tag);
    out.number(start.attempt);
    out.number<std::uint8_t>(start.measure_benchmark ? 1 : 0);
    out.number<std::uint8_t>(start.ahead ? 1 : 0);
    out.text(start.name);
    return out.done();
}

// For kinds whose only field is a tag. next() reads a tag for each of them, so one must be sent
// even where the kind has no use for it.
std::string encode_tag(Kind kind, std::uint64_t tag) {
    Encoder out(kind);
    out.number(tag);
    return out.done();
}

std::string encode_copy_output(std::uint64_t tag, bool with_stack) {
    Encoder out(Kind::copy_output);
    out.number(tag);
    out.number<std::uint8_t>(with_stack ? 1 : 0);
    return out.done();
}

std::string encode_capacity(std::uint32_t capacity) {
    Encoder out(Kind::capacity);
    out.number(capacity);
    return out.done();
}

std::string encode_completion(std::uint64_t tag, const TestCompletion& completion, bool held) {
    Encoder out(Kind::completion);
    out.number(tag);
    out.number<std::uint8_t>(held ? 1 : 0);
    out.number<std::uint64_t>(completion.id);
    encode_outcome(out, completion.outcome);
    out.number<std::uint8_t>(completion.exec_time ? 1 : 0);
    // Zero stands in for an absent time; the flag before it tells that from a measured zero.
    out.number<std::int64_t>(completion.exec_time ? completion.exec_time->count() : 0);
    out.text(completion.output);
    out.number<std::uint8_t>(completion.attempt ? 1 : 0);
    out.text(completion.attempt ? completion.attempt->failure_message : "");
    return out.done();
}

// The count precedes the tags, and their order is kept.
std::string encode_tags(Kind kind, const std::vector<std::uint64_t>& tags) {
    Encoder out(kind);
    out.number<std::uint64_t>(tags.size());
    for (const std::uint64_t tag : tags) {
        out.number(tag);
    }
    return out.done();
}

std::string encode_output(std::uint64_t tag, std::string_view output) {
    Encoder out(Kind::output);
    out.number(tag);
    out.text(output);
    return out.done();
}

// Nothing clears broken_ again: once a message is refused, the start of the next one can't be
// relied on, so both fill() and next() stop.
void MessageReader::refuse(std::string cause) {
    broken_ = true;
    cause_ = std::move(cause);
}

// Walks over whole messages from at_ without consuming them. With a 13-byte message and 6 more
// bytes in the buffer, it steps to 13 and returns 6; a buffer that ends on a message boundary
// gives 0.
std::size_t MessageReader::cut_off() const {
    std::size_t at = at_;
    while (buffer_.size() - at >= 4) {
        std::uint32_t length = 0;
        std::memcpy(&length, buffer_.data() + at, 4);
        if (buffer_.size() - at - 4 < length) {
            break;
        }
        at += 4 + length;
    }
    return buffer_.size() - at;
}

// Reads before it looks at what is already buffered, so on a blocking descriptor a call made while
// next() still has messages may wait for bytes that don't come.
Fill MessageReader::fill(int fd) {
    // Bytes taken by next() are dropped here in one go, not per message. This also puts the first
    // unread message at offset 0, where the length check below looks.
    if (at_ > 0) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    char chunk[65536];
    for (;;) {
        if (broken_) {
            return Fill::ended;
        }
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Fill::waiting;
        }
        // Unlike a refusal, a read error or the end of the stream leaves broken_ unset, so whole
        // messages already buffered can still be taken.
        if (got < 0) {
            cause_ = std::string("reading the stream: ") + std::strerror(errno);
            return Fill::ended;
        }
        if (got == 0) {
            cause_ = "the stream ended";
            if (const std::size_t cut = cut_off(); cut > 0) {
                cause_ += " " + std::to_string(cut) + " bytes into a message, which is dropped";
            }
            return Fill::ended;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
        // The length is checked as soon as its four bytes are in, so an oversized message is
        // refused without first buffering its body.
        if (buffer_.size() >= 4) {
            std::uint32_t length = 0;
            std::memcpy(&length, buffer_.data(), 4);
            if (std::string cause; length_refused(length, longest_, cause)) {
                refuse(std::move(cause));
                return Fill::ended;
            }
            // Widened before the addition, so a length near the 32-bit limit doesn't wrap to a
            // small number.
            if (buffer_.size() >= 4 + static_cast<std::size_t>(length)) {
                return Fill::message;
            }
        }
    }
}

std::optional<Message> MessageReader::next() {
    if (broken_ || buffer_.size() - at_ < 4) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, buffer_.data() + at_, 4);
    // fill() checks only the first message's length, and one read may bring several, so each is
    // checked again here.
    if (std::string cause; length_refused(length, longest_, cause)) {
        refuse(std::move(cause));
        return std::nullopt;
    }
    // at_ hasn't moved, so the partial message stays in place for fill() to complete.
    if (buffer_.size() - at_ - 4 < length) {
        return std::nullopt;
    }
    Decoder in(std::string_view(buffer_).substr(at_ + 4, length));
    at_ += 4 + length;
    Message message;
    // Any byte value fits the enum's fixed underlying type, so an unknown kind safely reaches the
    // default case. Length 0 was refused above, so this byte is there.
    message.kind = static_cast<Kind>(in.number<std::uint8_t>());
    switch (message.kind) {
        case Kind::start:
            message.start.id = in.number<std::uint64_t>();
            message.start.tag = in.number<std::uint64_t>();
            message.start.attempt = in.number<std::uint32_t>();
            message.start.measure_benchmark = in.number<std::uint8_t>() != 0;
            message.start.ahead = in.number<std::uint8_t>() != 0;
            message.start.name = in.text();
            break;
        case Kind::terminate_children:
        case Kind::kill_children:
        case Kind::resume:
        case Kind::drop:
        case Kind::ready:
            message.tag = in.number<std::uint64_t>();
            break;
        case Kind::capacity:
            message.capacity = in.number<std::uint32_t>();
            break;
        case Kind::copy_output:
            message.tag = in.number<std::uint64_t>();
            message.with_stack = in.number<std::uint8_t>() != 0;
            break;
        case Kind::dropped: {
            // No more tags than the message has bytes for, whatever its count says.
            const auto count = in.number<std::uint64_t>();
            // For three tags the length is 1 + 8 + 24 = 33, and 33 / 8 = 4 allows them all. A
            // count of a million stops after four reads, the fourth of which overruns, so the
            // message is refused.
            for (std::uint64_t i = 0; i < count && i < length / sizeof(std::uint64_t); ++i) {
                message.tags.push_back(in.number<std::uint64_t>());
            }
            break;
        }
        case Kind::completion: {
            message.completion.tag = in.number<std::uint64_t>();
            message.completion.held = in.number<std::uint8_t>() != 0;
            TestCompletion& completion = message.completion.completion;
            completion.id = static_cast<std::size_t>(in.number<std::uint64_t>());
            completion.outcome = decode_outcome(in);
            const bool timed = in.number<std::uint8_t>() != 0;
            const auto time = in.number<std::int64_t>();
            if (timed) {
                completion.exec_time = std::chrono::nanoseconds(time);
            }
            completion.output = in.text();
            const bool has_attempt = in.number<std::uint8_t>() != 0;
            std::string failure = in.text();
            if (has_attempt) {
                message.completion.failure_message = std::move(failure);
            }
            break;
        }
        case Kind::output:
            message.tag = in.number<std::uint64_t>();
            message.output = in.text();
            break;
        default:
            refuse("a message of unknown kind " +
                   std::to_string(static_cast<unsigned>(message.kind)));
            return std::nullopt;
    }
    // The one check for all the reads above. A capacity message needs 5 bytes; if its length says
    // 7, the fault is "2 bytes are left after its fields" and the reader breaks.
    if (std::string fault = in.fault(); !fault.empty()) {
        refuse("a message of kind " + std::to_string(static_cast<unsigned>(message.kind)) +
               " and " + std::to_string(length) + " bytes: " + fault);
        return std::nullopt;
    }
    return message;
}

}  // namespace runner::worker
