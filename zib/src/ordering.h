// Whether a file system is known to put a file's data on the disk before a new name of the file:
// then deliver may name a message file whose data is only written (not flushed) and make both
// durable with one flush. Known are ext4 with a journal in data=ordered or data=journal mode, and
// xfs, whose log always orders them so. Everything else, and anything that cannot be told (no
// /proc, an ext4 whose options cannot be read), is taken to order nothing: the strict path, which
// flushes the data before naming the file and the directory after, is right on any POSIX file
// system.
#pragma once

#include <string_view>

namespace zib {

// fd: any descriptor on the file system (an O_PATH one will do).
bool orders_data_before_names(int fd);

// From an ext4 file system's /proc/fs/ext4/<device>/options text: whether its journal orders
// data before the metadata that names it. An ext4 without a journal lists no data= mode.
bool ext4_options_order_data(std::string_view options);

}  // namespace zib
