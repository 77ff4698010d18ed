// The emulator's upload path: the body streamed to disk and checked, the faults on the way,
// and the discard address the benchmarks send to.
#include <fcntl.h>
#include <unistd.h>

#include "emulator/digest.h"
#include "emulator/oauth.h"
#include "emulator/server.h"
#include "emulator/upload_sink.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

std::string shortBodyMessage(const UploadPlan& plan, uint64_t received) {
    return "invalid value (Content-Length " + std::to_string(plan.declaredLength) + " but " +
           std::to_string(received) + " bytes received)";
}

}  // namespace

// Answers a refused upload whose body was taken.
void Emulator::Impl::refuseUpload(Exchange& ex, uint64_t received, int code,
                                  const std::string& message) {
    ex.entry["bytes"] = received;
    respond(ex, jsonAnswer(failBody(code, message, kUploadMethod)));
}

// Takes the body to disk as it arrives, through a fixed buffer, so memory stays bounded;
// checks its length and MD5 and files it (or, when it is not to be filed, answers as if it
// had). The answer, or nothing when the upload was refused (and answered).
std::optional<json> Emulator::Impl::storeBody(Exchange& ex, const UploadPlan& plan,
                                              uint64_t& received, bool file) {
    std::error_code ec;
    std::filesystem::create_directories(dataDir / "tmp", ec);
    std::string pattern = (dataDir / "tmp" / "upload-XXXXXX").string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        drain(ex, received);
        refuseUpload(ex, received, codes::kSystemError, "system error (cannot store the upload)");
        return std::nullopt;
    }
    if (options.keepNoBytes) {
        // The file stays, empty, for the image to name; the bytes are only hashed.
        ::close(fd);
        fd = -1;
    }
    std::filesystem::path temp = pattern;
    UploadSink sink(fd);
    bool complete = (*ex.reader)([&](const char* data, size_t n) {
        received += n;
        return sink.add(data, n);
    });
    std::string digest = sink.finish();
    if (fd >= 0) ::close(fd);
    ex.entry["bytes"] = received;
    auto refuse = [&](int code, const std::string& message) -> std::optional<json> {
        std::filesystem::remove(temp, ec);
        refuseUpload(ex, received, code, message);
        return std::nullopt;
    };
    if (digest.empty())
        return refuse(codes::kSystemError, "system error (cannot store the upload)");
    if (!complete || received != plan.declaredLength)
        return refuse(codes::kInvalidData, shortBodyMessage(plan, received));
    if (!plan.expectedMd5.empty() && !sameSecret(plan.expectedMd5, digest))
        return refuse(codes::kInvalidData,
                      "invalid value (Content-MD5 " + toLowerHex(plan.expectedMd5) +
                          " does not match the data received, " + toLowerHex(digest) + ")");
    if (!file) {
        std::filesystem::remove(temp, ec);
        return service->acceptWithoutFiling(plan);
    }
    return service->commitUpload(plan, temp, toLowerHex(digest), received);
}

// The benchmarks' sink (--discard-uploads): the body of a signed upload whose headers
// passed is counted as it arrives, neither hashed nor stored, and answered with a fresh id.
std::optional<json> Emulator::Impl::sinkBody(Exchange& ex, const UploadPlan& plan,
                                             uint64_t& received) {
    bool complete = (*ex.reader)([&](const char*, size_t n) {
        received += n;
        return true;
    });
    ex.entry["bytes"] = received;
    ex.entry["discarded"] = true;
    if (!complete || received != plan.declaredLength) {
        refuseUpload(ex, received, codes::kInvalidData, shortBodyMessage(plan, received));
        return std::nullopt;
    }
    return service->acceptWithoutFiling(plan);
}

void Emulator::Impl::upload(Exchange& ex) {
    ex.entry["target"] = "upload";
    std::string path = rawPath(ex.req);
    std::string urlName = oauth::percentDecode(path.substr(path.rfind('/') + 1), false);
    std::optional<Fault> fault = faults.take("upload");
    if (fault) ex.entry["fault"] = fault->toJson();
    uint64_t received = 0;
    // A fault before the work may take part of the body (drop, stall) or all of it (an answer
    // in place of the service's); after it, the body is in.
    FaultHit hit(*this, ex, kUploadMethod, &received);

    Answer answer;
    FaultResult result = applyFault(fault, FaultMoment::Before, hit, answer);
    if (result == FaultResult::Ended) return;
    if (result == FaultResult::Answered) return respond(ex, answer);

    SignedRequest sr = signedRequest(ex, {});
    Auth auth = service->verify(sr, TokenUse::Upload);
    if (auth.failure) {
        drain(ex, received);
        return refuseUpload(ex, received, auth.failure.code, auth.failure.message);
    }
    ex.entry["user_id"] = auth.userId;
    UploadPlan plan = service->planUpload(auth, ex.headers, urlName);
    if (plan.failure) {
        drain(ex, received);
        return refuseUpload(ex, received, plan.failure.code, plan.failure.message);
    }

    std::optional<json> filed =
        options.discardUploads ? sinkBody(ex, plan, received)
                               : storeBody(ex, plan, received, !fault || fault->row().fileUpload);
    if (!filed) return;
    answer = jsonAnswer(*filed);
    if (applyFault(fault, FaultMoment::After, hit, answer) == FaultResult::Ended) return;
    respond(ex, answer);
}

void Emulator::Impl::discard(Exchange& ex) {
    uint64_t received = 0;
    drain(ex, received);
    ex.entry["bytes"] = received;
    respond(ex, jsonAnswer({{"stat", "ok"}, {"bytes", received}}));
}

}  // namespace trovel::emulator
