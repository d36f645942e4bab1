! Independent reference for the formatted reads of the card reader tests:
! data.txt: a format line, then four values under (2F3.1);
! full.txt: a format line, then a full 3 x 3 matrix, one row per read under (3F4.1),
! of which the lower triangle is kept by rows.
program reference
  implicit none
  real(8) :: x(4), row(3)
  integer :: i, j
  character(len=80) :: skip
  open(10, file='data.txt', status='old')
  read(10, '(A)') skip
  read(10, '(2F3.1)') (x(i), i = 1, 4)
  close(10)
  do i = 1, 4
    write(*, '(ES24.16)') x(i)
  end do
  open(11, file='full.txt', status='old')
  read(11, '(A)') skip
  do i = 1, 3
    read(11, '(3F4.1)') (row(j), j = 1, 3)
    do j = 1, i
      write(*, '(ES24.16)') row(j)
    end do
  end do
  close(11)
end program reference
