#include "FrameGenerator.h"
#include "SceneRenderer.h"

namespace qcam {

std::unique_ptr<FrameGenerator> createFrameGenerator(const std::string& factoryName) {
    return std::make_unique<SceneFrameGenerator>(factoryName);
}

} // namespace qcam
