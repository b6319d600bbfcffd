// A local client that takes no answers, for the page server's tests: it opens connections with a small
// receive buffer, sends each the same requests back to back and never reads, opening the next once the
// server began to answer. It prints "open <n>" once all are sent; each line "count" on its input is
// answered "closed <n>" (the connections the server has closed or reset, seen without reading); the end
// of its input ends it.
//   orvelane-test-stalling-peer PORT CONNECTIONS REQUESTS PATH HOST
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PORT CONNECTIONS REQUESTS PATH HOST\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int connections = std::atoi(argv[2]);
  const int requests = std::atoi(argv[3]);
  const std::string request = std::string("GET ") + argv[4] + " HTTP/1.1\r\nHost: " + argv[5] + "\r\n\r\n";
  std::string all;
  for (int i = 0; i < requests; ++i) all += request;

  std::vector<int> fds;
  for (int i = 0; i < connections; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;  // before the connect, so the window the server sees is small from the start
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
      std::perror("connect");
      return 1;
    }
    // A server that refuses at once may have reset the connection already: that counts as closed.
    (void)::send(fd, all.data(), all.size(), MSG_NOSIGNAL);
    // The next one only once the server answers this one (it is then stuck writing), as a client that
    // means to hold the server's room would do.
    pollfd answered{fd, POLLIN | POLLRDHUP, 0};
    (void)::poll(&answered, 1, 10000);
    fds.push_back(fd);
  }
  std::cout << "open " << fds.size() << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    if (line != "count") continue;
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back(pollfd{fd, POLLRDHUP, 0});
    (void)::poll(polls.data(), polls.size(), 0);
    int closed = 0;
    for (const pollfd& p : polls) closed += (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    std::cout << "closed " << closed << std::endl;
  }
  for (int fd : fds) ::close(fd);
  return 0;
}
