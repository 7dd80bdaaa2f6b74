// The service's identity: the name it is registered under and the name the
// operator sees.
#pragma once

#include <string_view>

namespace veltramonde {

inline constexpr std::string_view kServiceName = "SrvVeltramonde";
inline constexpr std::string_view kDisplayName = "Veltramonde - Exportação de Dados";

}  // namespace veltramonde
