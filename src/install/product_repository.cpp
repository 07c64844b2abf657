#include "install/product_repository.h"

#include <string>

#include <fmt/format.h>

#include "modules/repository_module.h"

namespace qel::install {

Error addMervanthRepo(Context& ctx) {
  const std::string& family = ctx.platform.osFamily;
  if (family == "Suse" || family == "RedHat") {
    modules::YumRepositorySpec spec{
        .name = "merVanth",
        .description = "merVanth repo",
        .baseURL = ctx.vars.string("mervanth_repo"),
        .gpgKey = "",
        .gpgCheck = false,
        .reposDir = ctx.vars.string("package_repos_dir"),
        .insecureSkipTLSVerify = !ctx.vars.boolDefault("mervanth_repo_validate_certs", true),
    };
    return ctx.step("Add package repository",
                    [&] { return ctx.modules.yumRepository.apply(ctx.stop, spec); });
  }
  if (family == "Debian") {
    const std::string source =
        fmt::format("deb [trusted=yes] {} ./", ctx.vars.string("mervanth_repo"));
    return ctx.step("Add package repository",
                    [&] { return ctx.modules.aptRepository.apply(ctx.stop, source); });
  }
  return Error(fmt::format("unsupported OS family: {}", family));
}

}  // namespace qel::install
