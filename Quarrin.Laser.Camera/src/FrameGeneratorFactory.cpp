/*
 * Every device, whatever its factory name, gets a LineFrameGenerator.
 */
#include "FrameGenerator.h"
#include "LineFrameGenerator.h"

namespace qcam {

std::unique_ptr<FrameGenerator> createFrameGenerator(const std::string&) {
    return std::make_unique<LineFrameGenerator>();
}

} // namespace qcam
