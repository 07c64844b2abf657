#include "install/product_repository.h"

#include <string>

#include <fmt/format.h>

#include "modules/repository_module.h"
#include "platform/family_traits.h"

namespace qel::install {
namespace {

Error addRepoFile(Context& ctx) {
  // With a signing key the package manager checks every package against it; without one the
  // packages are taken unchecked.
  const std::string key = ctx.vars.string("mervanth_repo_gpg_key");
  const bool verifyCerts = ctx.vars.boolDefault("mervanth_repo_validate_certs", true);
  modules::YumRepositorySpec spec{
      .name = "merVanth",
      .description = "merVanth repo",
      .baseURL = ctx.vars.string("mervanth_repo"),
      .gpgKey = key,
      .gpgCheck = !key.empty(),
      .reposDir = ctx.vars.string("package_repos_dir"),
      .insecureSkipTLSVerify = !verifyCerts,
  };
  Error error = ctx.step("Add package repository",
                         [&] { return ctx.modules.yumRepository.apply(ctx.stop, spec); });
  // A failed step and a missing key leave by the same return: without a key, error is empty here
  // and the caller sees success.
  if (error || key.empty()) return error;
  return ctx.step("Import package repository key", [&] {
    return ctx.modules.rpmKey.importWithOptions(ctx.stop, key, !verifyCerts);
  });
}

Error addAptSource(Context& ctx) {
  const std::string source =
      fmt::format("deb [trusted=yes] {} ./", ctx.vars.string("mervanth_repo"));
  return ctx.step("Add package repository",
                  [&] { return ctx.modules.aptRepository.apply(ctx.stop, source); });
}

}  // namespace

Error addMervanthRepo(Context& ctx) {
  const platform::FamilyTraits* family = platform::familyTraits(ctx.platform.osFamily);
  if (!family) {
    return Error(
        fmt::format("unsupported OS family: {}", platform::osFamilyName(ctx.platform.osFamily)));
  }
  switch (family->packageFormat) {
    case platform::PackageFormat::kRpm:
      return addRepoFile(ctx);
    case platform::PackageFormat::kDeb:
      return addAptSource(ctx);
  }
  return {};
}

}  // namespace qel::install
