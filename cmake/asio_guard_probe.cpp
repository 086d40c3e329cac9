// Reaches asio without the project's asio configuration: the guard must stop its compile.
#include <asio/post.hpp>
