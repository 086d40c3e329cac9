// Stands in front of asio's own configuration header, which every asio header includes first.
// asio must be configured the same way in every translation unit (see cmake/asio.cmake); a file
// that reaches asio without that configuration stops the build here.
#if !defined(ASIO_STANDALONE) || !defined(ASIO_HAS_STD_ALIGNED_ALLOC)
#error "asio is included without the project's asio configuration: link the target project_asio"
#endif
#include_next <asio/detail/config.hpp>
