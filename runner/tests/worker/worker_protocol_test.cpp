// The worker protocol on its own, through a pipe: every message each side sends comes out as it
// went in, whole or fed a byte at a time; a message torn off by the end of the stream, one longer
// than the reader takes, and hostile ones (unknown kinds and outcomes, fields that overrun their
// message or leave bytes over) are refused, each with a cause that says what was wrong, and
// nothing after a refused message is read.
#include "worker/worker_protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "base/overloaded.h"

namespace runner::worker {
namespace {

using namespace std::chrono_literals;

// A pipe whose reading end does not block, so that fill() says when it waits for more.
class Pipe {
  public:
    // Only the reading end is made non-blocking. A write still blocks when the pipe is full, and
    // the tests read and write on one thread, so they must never write more than the pipe can hold
    // before reading.
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
        read_ = fds[0];
        write_ = fds[1];
        EXPECT_EQ(::fcntl(read_, F_SETFL, O_NONBLOCK), 0) << std::strerror(errno);
    }
    // The writing end goes through close_writer(), since a test may have closed it already, and
    // closing the same number again could hit a descriptor opened since.
    ~Pipe() {
        ::close(read_);
        close_writer();
    }
    int reader() const { return read_; }
    void write(std::string_view bytes) {
        // A short write counts as a failure too. The ASSERT leaves only this function, so the
        // calling test goes on after the failure is recorded.
        ASSERT_EQ(::write(write_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Closing the only writing end is what lets the reader see the end of the stream instead of
    // waiting. The -1 makes a second call do nothing.
    void close_writer() {
        if (write_ >= 0) {
            ::close(write_);
            write_ = -1;
        }
    }

  private:
    int read_ = -1;
    int write_ = -1;
};

// Every field of a message, so that a field that one side leaves out shows.
std::string described(const TestOutcome& outcome) {
    // There is one lambda for each outcome, so an outcome type added to the variant without one
    // here stops the build instead of going unchecked.
    return std::visit(
        Overloaded{
            [](const outcome::Passed&) { return std::string("passed"); },
            [](const outcome::Failed&) { return std::string("failed"); },
            [](const outcome::FailedWithMessage& f) {
                return "failed '" + f.message + "' cause " +
                       std::to_string(static_cast<int>(f.cause));
            },
            [](const outcome::Ignored& i) {
                // A missing reason is written differently from an empty one, so a reader that
                // mixes up the two is caught.
                return "ignored " + (i.skip_reason ? "'" + *i.skip_reason + "'" : "(no reason)");
            },
            [](const outcome::BenchResult& b) {
                // std::to_string writes a floating-point number with six decimals, so 1234.5
                // appears in the expected text as 1234.500000.
                return "bench " + std::to_string(b.summary.median_ns_per_iter) + " +/- " +
                       std::to_string(b.summary.deviation_ns_per_iter) + " rate " +
                       (b.summary.mib_per_second ? std::to_string(*b.summary.mib_per_second)
                                                 : "none");
            },
            [](const outcome::FailedCriticalTime&) { return std::string("critical time"); },
        },
        outcome);
}

// The tag, output and tags are written for every kind, even one that does not use them, so a value
// that strays into the wrong field shows up in the comparison. The parts after them depend on the
// kind.
std::string described(const Message& m) {
    std::string text = "kind " + std::to_string(static_cast<int>(m.kind)) + " tag " +
                       std::to_string(m.tag) + " output '" + m.output + "' tags";
    for (const std::uint64_t tag : m.tags) {
        text += " " + std::to_string(tag);
    }
    if (m.kind == Kind::start) {
        const Start& s = m.start;
        // This tag is the start's own field and separate from the message's tag, which the
        // expected texts of both starts show as 0.
        text += " start id " + std::to_string(s.id) + " tag " + std::to_string(s.tag) +
                " attempt " + std::to_string(s.attempt) + " bench " +
                std::to_string(s.measure_benchmark) + " ahead " + std::to_string(s.ahead) +
                " name '" + s.name + "'";
    }
    if (m.kind == Kind::copy_output) {
        text += " stack " + std::to_string(m.with_stack);
    }
    if (m.kind == Kind::capacity) {
        text += " capacity " + std::to_string(m.capacity);
    }
    if (m.kind == Kind::completion) {
        const Completion& c = m.completion;
        text +=
            " completion tag " + std::to_string(c.tag) + " held " + std::to_string(c.held) +
            " id " + std::to_string(c.completion.id) + " " + described(c.completion.outcome) +
            " time " +
            (c.completion.exec_time ? std::to_string(c.completion.exec_time->count()) : "none") +
            " output '" + c.completion.output + "' attempt " +
            (c.failure_message ? "'" + *c.failure_message + "'" : "none");
    }
    return text;
}

TestCompletion completion_of(std::size_t id, TestOutcome outcome,
                             std::optional<std::chrono::nanoseconds> time, std::string output,
                             std::optional<std::string> failure) {
    TestCompletion completion;
    completion.id = id;
    completion.outcome = std::move(outcome);
    completion.exec_time = time;
    completion.output = std::move(output);
    // The attempt record is made only when a failure is given, and an empty text still counts as
    // given. That way the cases cover no record, an empty message and a real one.
    if (failure) {
        completion.attempt = AttemptRecord{};
        completion.attempt->failure_message = *failure;
    }
    return completion;
}

struct Case {
    std::string what;
    std::string bytes;     // as encoded
    std::string expected;  // described() of the message read back
};

// Feeds both the test that reads each message alone and the one that reads them all as one stream.
// The expected texts spell out the kind numbers, so renumbering a kind, which changes the bytes
// sent, fails here.
std::vector<Case> every_kind_of_message() {
    Start start;
    start.id = 41;
    // All eight bytes differ, so a lost or swapped byte changes the number; read back whole it is
    // 72623859790382856.
    start.tag = 0x0102030405060708;
    start.attempt = 3;
    start.measure_benchmark = true;
    start.ahead = true;
    // The length is given because the text holds a null byte: without it the string would end
    // after "odd". The null, the 0xff and the newline show that a name is carried as plain bytes.
    start.name = std::string("odd\0name \xff\n", 11);
    Start plain;
    plain.name = "";

    outcome::FailedWithMessage timed_out{"test exceeded its time limit of 1 s",
                                         outcome::FailedWithMessage::Cause::test_time_limit};
    outcome::BenchResult bench;
    // These fractions are exact in binary, so the text made from them does not depend on rounding.
    bench.summary = {1234.5, 6.25, 98.5};
    outcome::BenchResult bench_no_rate;
    bench_no_rate.summary = {7, 0, std::nullopt};
    // The explicit 3 is needed here as well, since a literal that begins with a null byte would
    // otherwise give an empty string.
    const std::string binary("\0\x01\xfe", 3);

    return {
        {"start sent ahead", encode_start(start),
         "kind 1 tag 0 output '' tags start id 41 tag 72623859790382856 attempt 3 bench 1 ahead 1 "
         "name '" +
             start.name + "'"},
        {"start of one attempt, now", encode_start(plain),
         "kind 1 tag 0 output '' tags start id 0 tag 0 attempt 0 bench 0 ahead 0 name ''"},
        {"capacity", encode_capacity(16), "kind 7 tag 0 output '' tags capacity 16"},
        {"terminate children", encode_tag(Kind::terminate_children, 7),
         "kind 2 tag 7 output '' tags"},
        {"kill children", encode_tag(Kind::kill_children, UINT64_MAX),
         "kind 3 tag 18446744073709551615 output '' tags"},
        {"copy output", encode_copy_output(9, false), "kind 4 tag 9 output '' tags stack 0"},
        {"copy output with the stack", encode_copy_output(9, true),
         "kind 4 tag 9 output '' tags stack 1"},
        {"resume", encode_tag(Kind::resume, 0), "kind 5 tag 0 output '' tags"},
        {"drop", encode_tag(Kind::drop, 0), "kind 6 tag 0 output '' tags"},
        {"ready", encode_tag(Kind::ready, 0), "kind 12 tag 0 output '' tags"},
        {"dropped, none", encode_tags(Kind::dropped, {}), "kind 13 tag 0 output '' tags"},
        {"dropped, in the order sent", encode_tags(Kind::dropped, {5, 3, 4}),
         "kind 13 tag 0 output '' tags 5 3 4"},
        {"output, empty", encode_output(2, ""), "kind 11 tag 2 output '' tags"},
        {"output, any bytes", encode_output(2, binary),
         "kind 11 tag 2 output '" + binary + "' tags"},
        {"completion passed, untimed",
         encode_completion(11, completion_of(0, outcome::Passed{}, std::nullopt, "", std::nullopt),
                           false),
         "kind 10 tag 0 output '' tags completion tag 11 held 0 id 0 passed time none output '' "
         "attempt none"},
        {"completion failed, held, with an attempt",
         encode_completion(12, completion_of(3, outcome::Failed{}, 1500ns, "out", "boom"), true),
         "kind 10 tag 0 output '' tags completion tag 12 held 1 id 3 failed time 1500 output 'out' "
         "attempt 'boom'"},
        {"completion out of time",
         encode_completion(13, completion_of(4, timed_out, 0ns, binary, ""), true),
         "kind 10 tag 0 output '' tags completion tag 13 held 1 id 4 failed 'test exceeded its "
         "time limit of 1 s' cause 1 time 0 output '" +
             binary + "' attempt ''"},
        {"completion ignored with a reason",
         encode_completion(
             14, completion_of(5, outcome::Ignored{"no tmpfs"}, std::nullopt, "", std::nullopt),
             false),
         "kind 10 tag 0 output '' tags completion tag 14 held 0 id 5 ignored 'no tmpfs' time none "
         "output '' attempt none"},
        {"completion ignored without one",
         encode_completion(15, completion_of(6, outcome::Ignored{}, std::nullopt, "", std::nullopt),
                           false),
         "kind 10 tag 0 output '' tags completion tag 15 held 0 id 6 ignored (no reason) time "
         "none output '' attempt none"},
        {"completion of a benchmark",
         encode_completion(16, completion_of(7, bench, std::nullopt, "", std::nullopt), false),
         "kind 10 tag 0 output '' tags completion tag 16 held 0 id 7 bench 1234.500000 +/- "
         "6.250000 rate 98.500000 time none output '' attempt none"},
        {"completion of a benchmark without a rate",
         encode_completion(17, completion_of(8, bench_no_rate, std::nullopt, "", std::nullopt),
                           false),
         "kind 10 tag 0 output '' tags completion tag 17 held 0 id 8 bench 7.000000 +/- 0.000000 "
         "rate none time none output '' attempt none"},
        {"completion past its critical time",
         encode_completion(
             18, completion_of(9, outcome::FailedCriticalTime{}, 5s, "", std::nullopt), false),
         "kind 10 tag 0 output '' tags completion tag 18 held 0 id 9 critical time time "
         "5000000000 output '' attempt none"},
    };
}

// Each message gets its own pipe and reader, so nothing left over from one case can help or spoil
// the next.
TEST(WorkerProtocol, EveryMessageReadsBackAsSent) {
    for (const Case& c : every_kind_of_message()) {
        Pipe pipe;
        MessageReader reader;
        pipe.write(c.bytes);
        ASSERT_EQ(reader.fill(pipe.reader()), Fill::message) << c.what;
        const std::optional<Message> message = reader.next();
        ASSERT_TRUE(message) << c.what << ": " << reader.cause();
        EXPECT_EQ(described(*message), c.expected) << c.what;
        // next() returns nothing both when no message is left and when one was refused, so
        // broken() and the empty cause are checked as well. The writing end is still open, which
        // is why fill() says waiting and not ended.
        EXPECT_FALSE(reader.next()) << c.what;
        EXPECT_EQ(reader.fill(pipe.reader()), Fill::waiting) << c.what;
        EXPECT_FALSE(reader.broken()) << c.what;
        EXPECT_EQ(reader.cause(), "") << c.what;
    }
}

TEST(WorkerProtocol, MessagesFedAByteAtATimeComeOutWholeAndInOrder) {
    std::string stream;
    std::vector<std::string> expected;
    for (const Case& c : every_kind_of_message()) {
        stream += c.bytes;
        expected.push_back(c.expected);
    }
    Pipe pipe;
    MessageReader reader;
    std::vector<std::string> read;
    // Every byte boundary in the stream is tried as a stopping point, including those inside a
    // length field and between two messages. Reading after each byte also keeps the pipe from
    // filling up.
    for (std::size_t i = 0; i < stream.size(); ++i) {
        pipe.write(stream.substr(i, 1));
        const Fill fill = reader.fill(pipe.reader());
        ASSERT_NE(fill, Fill::ended) << "at byte " << i << ": " << reader.cause();
        // A loop, so that a message handed out twice or too many at once would land in the list
        // and fail the comparison below.
        while (std::optional<Message> message = reader.next()) {
            // A message may come out only after the fill that announced it, which is the one that
            // brought its last byte.
            EXPECT_EQ(fill, Fill::message) << "at byte " << i;
            read.push_back(described(*message));
        }
    }
    EXPECT_EQ(read, expected);
    pipe.close_writer();
    EXPECT_EQ(reader.fill(pipe.reader()), Fill::ended);
    // An ordinary end of the stream leaves a cause too, but the reader is not broken; that is kept
    // for refused messages.
    EXPECT_FALSE(reader.broken());
    EXPECT_EQ(reader.cause(), "the stream ended");
}

TEST(WorkerProtocol, AMessageCutOffByTheEndOfTheStreamIsDroppedAndSaidSo) {
    const std::string whole = encode_output(3, "whole");
    const std::string torn = encode_output(4, "torn off");
    Pipe pipe;
    MessageReader reader;
    // The 9 bytes are the 4 of the length, the kind and 4 of the tag's 8. The cause counts them
    // all, the length field included.
    pipe.write(whole + torn.substr(0, 9));
    pipe.close_writer();
    // The whole message is announced first although the writer has already closed; the end is
    // reported by the next fill.
    EXPECT_EQ(reader.fill(pipe.reader()), Fill::message);
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.fill(pipe.reader()), Fill::ended);
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.broken());
    EXPECT_EQ(reader.cause(), "the stream ended 9 bytes into a message, which is dropped");
}

// Reading from descriptor -1 fails with EBADF. fill() answers ended, as it does at a normal end,
// so only the cause tells the two apart.
TEST(WorkerProtocol, AReadErrorEndsTheStreamWithItsCause) {
    MessageReader reader;
    EXPECT_EQ(reader.fill(-1), Fill::ended);
    EXPECT_EQ(reader.cause(), "reading the stream: Bad file descriptor");
}

// A message of the given length field and bytes after it (its kind first).
std::string framed(std::uint32_t length, std::string_view body) {
    std::string bytes(4, '\0');
    // Copies the length in the machine's own byte order. It need not match the body, which lets a
    // case claim 4 GiB and send one byte.
    std::memcpy(bytes.data(), &length, 4);
    return bytes.append(body);
}

// For cases whose length is true and whose fault lies in the body.
std::string framed(std::string_view body) {
    return framed(static_cast<std::uint32_t>(body.size()), body);
}

// The raw bytes of a value in memory order. The callers name std::uint64_t for small literals,
// because a plain 0 is an int and would not fill an 8-byte field.
template <typename T>
std::string number(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A valid message with the byte at `offset` (from the start of its length) replaced.
std::string with_byte(std::string bytes, std::size_t offset, char value) {
    // at() throws when the offset lies outside the message, so a wrong offset cannot write past
    // the string.
    bytes.at(offset) = value;
    return bytes;
}

// Where a completion's fields begin: the length, the kind, the tag, held and the test's id.
constexpr std::size_t kOutcomeAt = 4 + 1 + 8 + 1 + 8;

TEST(WorkerProtocol, MessagesNoEndSendsAreRefusedWithTheirCause) {
    // The outcome's kind lies at 4 + 1 + 8 + 1 + 8 = 22. After it come the 8-byte length of the
    // text and the single byte "m", which puts the cause at 22 + 1 + 8 + 1 = 32. A longer message
    // here would move it.
    const std::string failed = encode_completion(
        1, completion_of(0, outcome::FailedWithMessage{"m", {}}, std::nullopt, "", std::nullopt),
        false);
    // The row without a name takes off the 4 bytes of the length and the last 8, which hold the
    // length of the name, and leaves the 23 bytes its cause mentions.
    const std::string start = encode_start(Start{});
    struct Refused {
        std::string what;
        std::string bytes;
        std::string cause;
    };
    // The byte counts in the causes include the kind but not the length field. The text longer
    // than its message has 1 + 8 + 8 + 1 = 18 bytes: it claims two characters and brings one.
    const std::vector<Refused> cases = {
        {"length 0", framed(0, ""), "a message of length 0, which has no room for its kind"},
        {"longer than the reader takes", framed(65, std::string(65, '\x0a')),
         "a message of 65 bytes, past the longest taken (64)"},
        {"a length that would have the reader wait for 4 GiB", framed(UINT32_MAX, "\x0a"),
         "a message of 4294967295 bytes, past the longest taken (64)"},
        {"an unknown kind", framed("\x63"), "a message of unknown kind 99"},
        {"a kind of none of its fields", framed(std::string(1, '\0')),
         "a message of unknown kind 0"},
        {"a tag cut short", framed(std::string("\x02", 1) + "1234"),
         "a message of kind 2 and 5 bytes: its fields run past its end"},
        {"bytes after the fields", framed(std::string("\x05", 1) + number<std::uint64_t>(0) + "xy"),
         "a message of kind 5 and 11 bytes: 2 bytes are left after its fields"},
        {"a text longer than its message",
         framed(std::string("\x0b", 1) + number<std::uint64_t>(1) + number<std::uint64_t>(2) + "x"),
         "a message of kind 11 and 18 bytes: its fields run past its end"},
        {"a text of a length past any memory",
         framed(std::string("\x0b", 1) + number<std::uint64_t>(1) + number(UINT64_MAX)),
         "a message of kind 11 and 17 bytes: its fields run past its end"},
        {"more tags counted than sent",
         framed(std::string("\x0d", 1) + number<std::uint64_t>(1ull << 60) +
                number<std::uint64_t>(5)),
         "a message of kind 13 and 17 bytes: its fields run past its end"},
        {"fewer tags counted than sent",
         framed(std::string("\x0d", 1) + number<std::uint64_t>(1) + number<std::uint64_t>(5) +
                number<std::uint64_t>(6)),
         "a message of kind 13 and 25 bytes: 8 bytes are left after its fields"},
        {"a start without its name", framed(start.substr(4, start.size() - 4 - 8)),
         "a message of kind 1 and 23 bytes: its fields run past its end"},
        {"a capacity cut short", framed(std::string("\x07", 1) + "12"),
         "a message of kind 7 and 3 bytes: its fields run past its end"},
        {"a completion of an unknown outcome", with_byte(failed, kOutcomeAt, 6),
         "its outcome is of an unknown kind"},
        {"a failure of an unknown cause", with_byte(failed, kOutcomeAt + 1 + 8 + 1, 3),
         "its failure has an unknown cause 3"},
    };
    for (const Refused& c : cases) {
        Pipe pipe;
        // The limit of 64 counts the bytes after the length field, so a body of 65 is the smallest
        // that is too long.
        MessageReader reader(64);
        // A good message after the refused one must not be read: nothing after it is trusted.
        pipe.write(c.bytes.size() <= 4 + 64 ? c.bytes : c.bytes.substr(0, 4 + 64));
        // Comes after the refused bytes, so a reader that skipped the bad message and carried on
        // would hand this one out.
        pipe.write(encode_tag(Kind::resume, 0));
        const Fill fill = reader.fill(pipe.reader());
        std::optional<Message> message;
        // A refusal can come at two points: a bad length is seen by fill() itself, while a bad
        // field may only show when next() takes the message apart. Either way no message may come
        // out.
        if (fill == Fill::message) {
            message = reader.next();
        }
        EXPECT_FALSE(message) << c.what;
        EXPECT_FALSE(reader.next()) << c.what;
        EXPECT_TRUE(reader.broken()) << c.what;
        // Only a part of the cause is searched for, since some rows give just the piece that names
        // the wrong field.
        EXPECT_NE(reader.cause().find(c.cause), std::string::npos)
            << c.what << ": the cause is '" << reader.cause() << "'";
        // The writing end is still open here, so ended comes from the refusal and not from the
        // stream.
        EXPECT_EQ(reader.fill(pipe.reader()), Fill::ended) << c.what;
    }
}

}  // namespace
}  // namespace runner::worker
