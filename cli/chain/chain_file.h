// A chain file in either form, told apart by content, read once whatever it is (a file, a FIFO,
// standard input).
#pragma once

#include <optional>
#include <string>

#include "cli/chain/chain.h"

namespace tonalith::cli {

enum class ChainForm { kBlock, kJson };
struct LoadedChain {
    Chain chain;
    ChainForm form;
};
// "-" reads standard input.
LoadedChain LoadChainFile(const std::string& path);
// Chooses the form by content: JSON text begins with '{' and holds no NUL byte.
LoadedChain ParseChainBytes(const std::string& bytes, const std::string& source);
// The form an output's name asks for: ".json" the JSON form, ".bin" the block (in any case);
// nothing for any other name.
std::optional<ChainForm> ChainFormOfName(const std::string& path);

}  // namespace tonalith::cli
