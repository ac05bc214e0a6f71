# The codes of the Windows Installer packages, for cmake/package.cmake (the
# guide names them) and cmake/make_release.cmake (which builds the packages).
# The UpgradeCode is Dralvo's for good, the same for every version and both
# architectures (which never share a machine): it is how Windows Installer,
# and a deployment tool's detection rule, tell an older or newer version of
# the same product. A package's ProductCode comes from what makes it another
# product: its architecture, its version and the enterprise number it
# serves, so the same build, made again, has the same one.
set(DRALVO_UPGRADE_CODE "{940586D7-830A-47D1-A4F1-215650E35D8B}")

# dralvo_product_code(ARCH VERSION ENTERPRISE_NUMBER RESULT_VARIABLE)
function(dralvo_product_code arch version enterprise_number result)
  string(REGEX REPLACE "[{}]" "" namespace "${DRALVO_UPGRADE_CODE}")
  string(UUID code NAMESPACE ${namespace} NAME "ProductCode ${arch} ${version} ${enterprise_number}"
         TYPE SHA1 UPPER)
  set(${result} "{${code}}" PARENT_SCOPE)
endfunction()
