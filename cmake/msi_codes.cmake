# The codes of the Windows Installer packages, for cmake/package.cmake (the
# guide names them) and cmake/make_release.cmake (which builds the packages).
# The UpgradeCode is Dralvo's for good, the same for every version and both
# architectures (which never share a machine): it is how Windows Installer,
# and a deployment tool's detection rule, tell an older or newer version of
# the same product. A package's ProductCode comes from what makes it another
# product: its architecture, its version and the enterprise number it
# serves, so the same build, made again, has the same one.
set(DRALVO_UPGRADE_CODE "{940586D7-830A-47D1-A4F1-215650E35D8B}")

# dralvo_msi_code(NAME RESULT_VARIABLE): the code, in braces, that NAME
# gives in Dralvo's own namespace (its UpgradeCode).
function(dralvo_msi_code name result)
  string(REGEX REPLACE "[{}]" "" namespace "${DRALVO_UPGRADE_CODE}")
  string(UUID code NAMESPACE ${namespace} NAME "${name}" TYPE SHA1 UPPER)
  set(${result} "{${code}}" PARENT_SCOPE)
endfunction()

# dralvo_product_code(ARCH VERSION ENTERPRISE_NUMBER RESULT_VARIABLE)
function(dralvo_product_code arch version enterprise_number result)
  dralvo_msi_code("ProductCode ${arch} ${version} ${enterprise_number}" code)
  set(${result} "${code}" PARENT_SCOPE)
endfunction()
