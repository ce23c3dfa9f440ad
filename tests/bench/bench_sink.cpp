// quorvia-bench-sink: the loopback peer of scripts/bench.sh. It takes any POST
// or PUT as fast as loopback carries it (the body is counted and dropped, so a
// run of gigabytes costs it no memory) and answers with an accepted import
// reply; with --files it serves the regular files of a folder to GET through
// sendfile. The stand-in service keeps and decodes every body, which makes it
// the slower side of a timing. One thread per connection, one request per
// connection; serves until it is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Compared only while the blank line is still missing, so a longer head that arrives complete is
// accepted. The limit lies below kReadBlock, so read_head gives up before the buffer can fill.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kReadBlock = 1 << 20;

// Closes its descriptor when the scope ends. A negative number stands for "nothing opened" and is
// left alone; copying is off because two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Request {
  std::string method;
  std::string target;
  // Absent without the header; drain_body then takes the body as empty. A chunked request is read
  // by its chunks, whatever stands here.
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool expects_continue = false;
};

// Reads a connection through one block-sized buffer; what the head read
// beyond its end is the start of the body.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd), buffer_(kReadBlock) {}

  // Appends what one recv gives behind the unread bytes. False covers an ended connection, an
  // error and a buffer full of unread bytes alike, so callers can only give up.
  bool fill() {
    // With nothing unread, both offsets go back to the start, so skip gets the whole block for its
    // next read.
    if (begin_ == end_) begin_ = end_ = 0;
    if (end_ == buffer_.size()) return false;
    const ssize_t got = recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
    if (got <= 0) return false;
    end_ += static_cast<std::size_t>(got);
    return true;
  }

  // Searches all unread bytes anew after each read, so a separator split over two reads is found.
  // The result keeps the CRLF of its last line and drops the blank line: for "GET /a
  // HTTP/1.1\r\n\r\n" the match is at 15, 17 characters are returned and begin_ moves on by 19.
  std::optional<std::string> read_head() {
    for (;;) {
      const std::string_view seen(buffer_.data() + begin_, end_ - begin_);
      if (const auto end = seen.find("\r\n\r\n"); end != std::string_view::npos) {
        begin_ += end + 4;
        return std::string(seen.substr(0, end + 2));
      }
      if (seen.size() > kMaxHeadBytes || !fill()) return std::nullopt;
    }
  }

  // Takes one line without its CRLF, for chunk sizes and trailers. A line that does not fit the
  // buffer ends in nullopt, like a broken connection.
  std::optional<std::string> read_line() {
    for (;;) {
      const std::string_view seen(buffer_.data() + begin_, end_ - begin_);
      if (const auto end = seen.find("\r\n"); end != std::string_view::npos) {
        begin_ += end + 2;
        return std::string(seen.substr(0, end));
      }
      // Makes room behind the unread bytes; a line starting near the buffer's end could not be
      // completed otherwise. The bytes move, so `seen` is built again on the next pass.
      if (begin_ > 0) compact();
      if (!fill()) return std::nullopt;
    }
  }

  // Drops buffered bytes first and reads on only once they are used up: with 100 buffered and a
  // count of 250, the first pass takes 100 and later ones the other 150. Bytes beyond the count
  // stay for the next reader.
  bool skip(std::uint64_t count) {
    while (count > 0) {
      if (begin_ == end_ && !fill()) return false;
      const std::size_t taken =
          static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - begin_));
      begin_ += taken;
      count -= taken;
    }
    return true;
  }

  bool send_all(std::string_view text) const {
    while (!text.empty()) {
      // A send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error here; a SIGPIPE would end the whole process with its other connections.
      const ssize_t sent = send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  int fd() const { return fd_; }

 private:
  void compact() {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }

  // Borrowed: the Descriptor in handle() closes it.
  int fd_;
  std::vector<char> buffer_;
  // The unread bytes are those from begin_ up to, but without, end_.
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Lower-cases name and value, so both compare without regard to case. A line without a colon is
// passed over, and a repeated header overwrites the earlier one. A length that is no number throws
// out of here, up to the 400 reply in handle().
void apply_header(Request& request, std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string name = lower(trim(line.substr(0, colon)));
  const std::string value = lower(trim(line.substr(colon + 1)));
  if (name == "content-length") request.content_length = std::stoull(value);
  if (name == "transfer-encoding") request.chunked = value.find("chunked") != std::string::npos;
  if (name == "expect") request.expects_continue = value == "100-continue";
}

// Needs a head as read_head returns it, each line ended by CRLF, so that each search for a line
// end succeeds. A first line with fewer than two spaces gives nullopt, and handle() then closes
// without a reply.
std::optional<Request> parse_head(std::string_view head) {
  Request request;
  const auto first_end = head.find("\r\n");
  const std::string_view first = head.substr(0, first_end);
  const auto space = first.find(' ');
  // Without a first space, `space + 1` wraps to 0, which is a valid start; the test below rejects
  // that case.
  const auto second_space = first.find(' ', space + 1);
  if (space == std::string_view::npos || second_space == std::string_view::npos)
    return std::nullopt;
  request.method = first.substr(0, space);
  request.target = first.substr(space + 1, second_space - space - 1);
  for (auto start = first_end + 2; start < head.size();) {
    const auto end = head.find("\r\n", start);
    apply_header(request, head.substr(start, end - start));
    start = end + 2;
  }
  return request;
}

// The size is hexadecimal and may be followed by an extension after ';': "1A;x=y" gives 26.
// Without ';' the whole line is converted.
std::uint64_t chunk_size(const std::string& line) {
  return std::stoull(line.substr(0, line.find(';')), nullptr, 16);
}

// Returns the number of body bytes, or nothing when the connection broke.
std::optional<std::uint64_t> drain_body(Connection& connection, const Request& request) {
  if (!request.chunked) {
    const std::uint64_t length = request.content_length.value_or(0);
    if (!connection.skip(length)) return std::nullopt;
    return length;
  }
  std::uint64_t total = 0;
  for (;;) {
    const auto line = connection.read_line();
    if (!line) return std::nullopt;
    const std::uint64_t size = chunk_size(*line);
    if (size == 0) break;
    // The two extra bytes are the CRLF behind the chunk's data; they are not part of the total.
    // "5\r\nhello\r\n0\r\n\r\n" counts as 5.
    if (!connection.skip(size + 2)) return std::nullopt;
    total += size;
  }
  // After the zero-size chunk come optional trailer lines; only the empty line ends the body.
  while (const auto trailer = connection.read_line()) {
    if (trailer->empty()) return total;
  }
  return std::nullopt;
}

std::string import_reply(std::uint64_t body_bytes) {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">\n"
      "  <soap:Body>\n"
      "    <ImportResponse xmlns=\"http://tempuri.org/\">\n"
      "      <ImportResult>\n"
      "        <StatusCode>200</StatusCode>\n"
      "        <ResultMessage>Received " +
      std::to_string(body_bytes) +
      " bytes</ResultMessage>\n"
      "      </ImportResult>\n"
      "    </ImportResponse>\n"
      "  </soap:Body>\n"
      "</soap:Envelope>\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string status_only(std::string_view status) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

void take_upload(Connection& connection, const Request& request) {
  // The interim reply has to go out before the body is read, as a client that asked for it may
  // hold the body back until then.
  if (request.expects_continue && !connection.send_all("HTTP/1.1 100 Continue\r\n\r\n")) return;
  const auto received = drain_body(connection, request);
  if (!received) return;
  std::fprintf(stderr, "%s %s: %llu bytes\n", request.method.c_str(), request.target.c_str(),
               static_cast<unsigned long long>(*received));
  connection.send_all(import_reply(*received));
}

// Only plain names directly inside the folder are served.
std::optional<std::string> served_path(const std::string& folder, std::string_view target) {
  target = target.substr(0, target.find('?'));
  // An empty folder means --files was not given, so nothing is served.
  if (folder.empty() || !target.starts_with('/')) return std::nullopt;
  target.remove_prefix(1);
  // The leading-dot test covers "." and ".." besides hidden files; the slash test keeps out
  // subfolders.
  if (target.empty() || target.starts_with('.') || target.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  return folder + "/" + std::string(target);
}

// sendfile moves `offset` forward itself, so the loop resumes after a partial transfer. If the
// file has become shorter than `size`, it returns 0 and the loop ends with false.
bool send_file_body(int socket_fd, int file_fd, std::uint64_t size) {
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < size) {
    const ssize_t sent =
        sendfile(socket_fd, file_fd, &offset, size - static_cast<std::uint64_t>(offset));
    if (sent <= 0) return false;
  }
  return true;
}

void serve_file(Connection& connection, const Request& request, const std::string& folder) {
  const auto path = served_path(folder, request.target);
  // A refused target becomes -1, so it shares the 404 below with a failed open. Opening a
  // directory read-only succeeds, which is why the file type is checked as well.
  const Descriptor file(path ? open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1);
  struct stat status {};
  if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    connection.send_all(status_only("404 Not Found"));
    return;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
                           std::to_string(size) + "\r\nConnection: close\r\n\r\n";
  // HEAD gets the same header, with the file's length, but no body.
  if (!connection.send_all(head) || request.method == "HEAD") return;
  send_file_body(connection.fd(), file.get(), size);
}

void answer(Connection& connection, const Request& request, const std::string& folder) {
  if (request.method == "POST" || request.method == "PUT") {
    take_upload(connection, request);
  } else if (request.method == "GET" || request.method == "HEAD") {
    serve_file(connection, request, folder);
  } else {
    connection.send_all(status_only("405 Method Not Allowed"));
  }
}

// Runs on a thread of its own and owns the socket until it returns. An exception must not leave
// it, since that would terminate the process.
void handle(int fd, const std::string& folder) {
  const Descriptor socket_fd(fd);
  Connection connection(fd);
  try {
    const auto head = connection.read_head();
    const auto request = head ? parse_head(*head) : std::nullopt;
    if (request) answer(connection, *request, folder);
  } catch (const std::exception&) {
    // Numbers that do not parse: the request is not one this sink takes.
    connection.send_all(status_only("400 Bad Request"));
  }
  // Tells the client that the reply is complete, before socket_fd closes the socket on return.
  shutdown(fd, SHUT_WR);
}

struct Options {
  // 0 lets the kernel choose a free port, which bound_port then finds out for the printed line.
  int port = 0;
  std::string files;
};

Options parse_options(int argc, char** argv) {
  Options options;
  // Each option takes a value, so the words are read in pairs. A missing value, an unknown name or
  // a port that is no number throws, and main ends with status 1.
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument("missing value of " + std::string(name));
    if (name == "--port") {
      options.port = std::stoi(argv[i + 1]);
    } else if (name == "--files") {
      options.files = argv[i + 1];
    } else {
      throw std::invalid_argument("unknown option " + std::string(name));
    }
  }
  return options;
}

int listen_on_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  // Lets a restarted sink bind the same port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 64) != 0) {
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse_options(argc, argv);
    const Descriptor listener(listen_on_loopback(options.port));
    std::printf("quorvia-bench-sink listening on http://127.0.0.1:%d\n",
                bound_port(listener.get()));
    // Into a pipe stdout is fully buffered, and the loop below does not end, so a reader waiting
    // for the port would not see the line.
    std::fflush(stdout);
    for (;;) {
      const int fd = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is skipped. std::thread copies the folder name, so the reference in
      // handle() is to the thread's own copy; the detached thread closes its connection itself.
      if (fd >= 0) std::thread(handle, fd, options.files).detach();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvia-bench-sink: %s\n", error.what());
    return 1;
  }
}
