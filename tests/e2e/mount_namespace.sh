# shellcheck shell=bash
# "${own_mount_namespace[@]}" COMMAND...: COMMAND in a mount namespace of its
# own, whose mounts end with it and never reach this one: unshare, with the
# mounts it copies made private. Inside a chroot, where / is no mount point,
# that cannot be asked (unshare refuses: "cannot change root filesystem
# propagation"), and the copies keep the propagation that the chroot's maker
# gave them.

# shellcheck disable=SC2034 # (for the scripts that source this)
if mountpoint -q /; then
  own_mount_namespace=(unshare --mount --propagation private --)
else
  own_mount_namespace=(unshare --mount --propagation unchanged --)
fi
